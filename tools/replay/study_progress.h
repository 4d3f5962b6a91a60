// Progress of a study on standard error: files done of the total, pages a
// second and the time left. On a terminal one line rewritten in place, at
// most five times a second; otherwise (a log, a pipe, a batch system) a
// line of its own every `every_seconds`. Quiet for the first two seconds,
// so short runs print nothing.

#ifndef TOOLS_REPLAY_STUDY_PROGRESS_H_
#define TOOLS_REPLAY_STUDY_PROGRESS_H_

#include <chrono>
#include <cstddef>
#include <cstdio>

namespace tambex_replay {

class StudyProgress {
 public:
  // Reports on `stream` (not owned; null: never) about `total` files.
  // `every_seconds` 0 writes a line after every file, from the start.
  StudyProgress(std::FILE* stream, std::size_t total, double every_seconds);
  ~StudyProgress();  // clears the terminal's line
  StudyProgress(const StudyProgress&) = delete;
  StudyProgress& operator=(const StudyProgress&) = delete;

  // `done` files of the total are finished.
  void Update(std::size_t done);

 private:
  using Clock = std::chrono::steady_clock;
  double Seconds(Clock::time_point since) const;

  std::FILE* stream_;
  std::size_t total_;
  double every_seconds_;
  bool terminal_;
  Clock::time_point start_;
  Clock::time_point shown_;
  bool drawn_ = false;
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_STUDY_PROGRESS_H_

// A one-line progress report on a terminal, rewritten in place while a
// large input is read and replayed; off a terminal (a log, a pipe), a line
// of its own every kLineSeconds while a large input is replayed. Silent
// for a small input.

#ifndef TOOLS_REPLAY_PROGRESS_LINE_H_
#define TOOLS_REPLAY_PROGRESS_LINE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tambex_replay {

class ProgressLine {
 public:
  // Reports on `stream` (not owned; null: never) when `total` reaches
  // kLargeInput.
  ProgressLine(std::FILE* stream, std::size_t total);
  ~ProgressLine();  // clears the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `done` of the total requests are replayed; redraws when the percentage
  // changed.
  void Update(std::size_t done);
  // `read` bytes of the input file `name` (of `size`, 0 when unknown) are
  // read; redraws per megabyte.
  void Reading(const std::string& name, uint64_t read, uint64_t size);

  static constexpr std::size_t kLargeInput = 500;
  static constexpr double kLineSeconds = 10;

 private:
  std::FILE* stream_;
  std::size_t total_;
  bool terminal_;
  bool enabled_;
  std::chrono::steady_clock::time_point shown_;  // off a terminal
  int shown_percent_ = -1;
  uint64_t shown_megabytes_ = 0;
  bool drawn_ = false;
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_PROGRESS_LINE_H_

// A one-line progress report on a terminal, rewritten in place while a
// large input is replayed; silent when the stream is no terminal or the
// input is small.

#ifndef TOOLS_REPLAY_PROGRESS_LINE_H_
#define TOOLS_REPLAY_PROGRESS_LINE_H_

#include <cstddef>
#include <cstdio>

namespace tambex_replay {

class ProgressLine {
 public:
  // Reports on `stream` (not owned) when it is a terminal and `total`
  // reaches kLargeInput.
  ProgressLine(std::FILE* stream, std::size_t total);
  ~ProgressLine();  // clears the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `done` of the total requests are replayed; redraws when the percentage
  // changed.
  void Update(std::size_t done);

  static constexpr std::size_t kLargeInput = 500;

 private:
  std::FILE* stream_;
  std::size_t total_;
  bool enabled_;
  int shown_percent_ = -1;
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_PROGRESS_LINE_H_

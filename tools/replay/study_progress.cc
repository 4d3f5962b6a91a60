/*
 * Prints a status line when enough time has passed since the last one, with a rate averaged over
 * the whole run. Update decides from the clock whether to draw, and the destructor clears what was
 * drawn on a terminal.
 */
#include "study_progress.h"

#include <unistd.h>

namespace tambex_replay {

namespace {
constexpr double kQuietSeconds = 2;
constexpr double kTerminalSeconds = 0.2;
}  // namespace

StudyProgress::StudyProgress(std::FILE* stream, std::size_t total,
                             double every_seconds)
    : stream_(stream),
      total_(total),
      every_seconds_(every_seconds),
      terminal_(stream != nullptr && isatty(fileno(stream)) == 1),
      start_(Clock::now()),
      shown_(start_) {}

StudyProgress::~StudyProgress() {
  if (drawn_ && terminal_) {
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
  }
}

double StudyProgress::Seconds(Clock::time_point since) const {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void StudyProgress::Update(std::size_t done) {
  if (stream_ == nullptr) return;
  const double elapsed = Seconds(start_);
  if (every_seconds_ > 0 && elapsed < kQuietSeconds) return;
  const double gap = terminal_ ? kTerminalSeconds : every_seconds_;
  // The first line escapes the gap test because nothing is drawn yet, the last because `done` has
  // reached the total.
  if (drawn_ && Seconds(shown_) < gap && done < total_) return;
  shown_ = Clock::now();
  drawn_ = true;
  // After 50 of 200 files in 5 seconds the rate is 10, and 150 / 10 = 15 seconds are left.
  const double rate = elapsed > 0 ? done / elapsed : 0;
  const double left = rate > 0 ? (total_ - done) / rate : 0;
  std::fprintf(stream_,
               "%stambex-replay: %zu of %zu files, %.1f pages a second, "
               "%.0f s left%s",
               terminal_ ? "\r\033[K" : "", done, total_, rate, left,
               terminal_ ? "" : "\n");
  std::fflush(stream_);
}

}  // namespace tambex_replay

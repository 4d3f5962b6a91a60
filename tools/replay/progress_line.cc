#include "progress_line.h"

#include <unistd.h>

namespace tambex_replay {

ProgressLine::ProgressLine(std::FILE* stream, std::size_t total)
    : stream_(stream),
      total_(total),
      terminal_(stream != nullptr && isatty(fileno(stream)) == 1),
      enabled_(stream != nullptr && total >= kLargeInput),
      shown_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
  if (drawn_ && terminal_) {
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
  }
}

void ProgressLine::Update(std::size_t done) {
  if (!enabled_) return;
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent == shown_percent_) return;
  if (!terminal_) {
    const auto now = std::chrono::steady_clock::now();
    if (std::chrono::duration<double>(now - shown_).count() < kLineSeconds) {
      return;
    }
    shown_ = now;
  }
  shown_percent_ = percent;
  drawn_ = true;
  std::fprintf(stream_, "%sreplaying: %zu of %zu requests (%d%%)%s",
               terminal_ ? "\r\033[K" : "", done, total_, percent,
               terminal_ ? "" : "\n");
  std::fflush(stream_);
}

void ProgressLine::Reading(const std::string& name, uint64_t read,
                           uint64_t size) {
  const uint64_t megabytes = read / 1000000;
  // The shown figure starts at 0, so nothing is drawn before the first full megabyte.
  if (!terminal_ || megabytes == shown_megabytes_) return;
  shown_megabytes_ = megabytes;
  drawn_ = true;
  if (size > 0) {
    std::fprintf(stream_, "\r\033[Kreading %s: %.0f of %.0f MB", name.c_str(),
                 read / 1e6, size / 1e6);
  } else {
    std::fprintf(stream_, "\r\033[Kreading %s: %.0f MB", name.c_str(),
                 read / 1e6);
  }
  std::fflush(stream_);
}

}  // namespace tambex_replay

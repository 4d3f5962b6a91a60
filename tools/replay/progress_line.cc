#include "progress_line.h"

#include <unistd.h>

namespace tambex_replay {

ProgressLine::ProgressLine(std::FILE* stream, std::size_t total)
    : stream_(stream),
      total_(total),
      enabled_(stream != nullptr && total >= kLargeInput &&
               isatty(fileno(stream)) == 1) {}

ProgressLine::~ProgressLine() {
  if (enabled_ && shown_percent_ >= 0) {
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
  }
}

void ProgressLine::Update(std::size_t done) {
  if (!enabled_) return;
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  std::fprintf(stream_, "\rreplaying: %zu of %zu requests (%d%%)", done,
               total_, percent);
  std::fflush(stream_);
}

}  // namespace tambex_replay

// The stand-in for liblog's __android_log_buf_print, with the log capture.

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "android/log.h"
#include "host_stand_in/platform_control.h"

namespace host_stand_in {
namespace {

// The capture in force, or null. A plain pointer: nothing to destroy at exit.
std::vector<LogLine>* capture = nullptr;

}  // namespace

// Records straight into this object's own vector, so the capture must outlive any logging directed
// at it.
LogCapture::LogCapture() { capture = &lines_; }

LogCapture::~LogCapture() { capture = nullptr; }

// A null tag is recorded as has_tag false with empty text, which keeps it distinct from a tag that
// is an empty string.
static void Record(int bufID, int prio, const char* tag,
                   const std::string& text) {
  if (capture != nullptr) {
    capture->push_back(
        LogLine{bufID, prio, tag != nullptr, tag != nullptr ? tag : "", text});
  } else {
    std::fprintf(stderr, "[log %d/%d %s] %s\n", bufID, prio,
                 tag != nullptr ? tag : "-", text.c_str());
  }
}

}  // namespace host_stand_in

extern "C" int __android_log_buf_print(int bufID, int prio, const char* tag,
                                       const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // Formatting takes two passes and vsnprintf uses up its argument list, so the measuring pass
  // gets a copy.
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  if (length < 0) {
    va_end(args);
    return -1;
  }
  // One extra byte for the terminating zero, which the resize below drops: "abc" needs 4 bytes and
  // ends as 3.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), fmt, args);
  va_end(args);
  text.resize(static_cast<std::size_t>(length));
  host_stand_in::Record(bufID, prio, tag, text);
  return length;
}

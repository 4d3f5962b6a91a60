// The log capture over AOSP's liblog (as Debian builds it for Linux): a
// logger of ours receives every line that liblog lets through.
//
// liblog drops lines below its minimum priority (info by default on Linux),
// so a capture lowers it to verbose while it lasts. liblog also puts its
// default tag on a line logged without one; the capture makes that default a
// mark of its own, so that it can still tell such a line apart.

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "android/log.h"
#include "host_stand_in/platform_control.h"

namespace host_stand_in {
namespace {

constexpr char kNoTag[] = "<no tag>";

// The capture in force, or null. A plain pointer: nothing to destroy at exit.
std::vector<LogLine>* capture = nullptr;
int priority_before = ANDROID_LOG_DEFAULT;

void Record(const __android_logger_data* data, const char* message) {
  if (capture == nullptr) return;
  bool has_tag = data->tag != nullptr && std::strcmp(data->tag, kNoTag) != 0;
  capture->push_back(LogLine{data->buffer_id, data->priority, has_tag,
                             has_tag ? data->tag : "",
                             message != nullptr ? message : ""});
}

}  // namespace

LogCapture::LogCapture() {
  capture = &lines_;
  priority_before = __android_log_get_minimum_priority();
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_default_tag(kNoTag);
  __android_log_set_logger(Record);
}

LogCapture::~LogCapture() {
  __android_log_set_logger(__android_log_stderr_logger);
  __android_log_set_minimum_priority(priority_before);
  __android_log_set_default_tag(program_invocation_short_name);
  capture = nullptr;
}

}  // namespace host_stand_in

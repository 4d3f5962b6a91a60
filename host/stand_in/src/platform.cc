// The stand-in for Android's property and log functions.

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "android/log.h"
#include "cutils/properties.h"
#include "platform_state.h"

namespace host_stand_in {

PlatformState& State() {
  static PlatformState* state = new PlatformState();  // Never destroyed, so
  return *state;  // objects destroyed at exit may still count themselves.
}

// The entry stored here takes precedence over the environment until ResetProperty erases it.
void SetProperty(const std::string& key, const std::string& value) {
  State().properties[key] = PropertyOverride{true, value};
}

// Stores an entry marked as not set instead of erasing the key, since a missing entry would let
// the environment's value show through.
void UnsetProperty(const std::string& key) {
  State().properties[key] = PropertyOverride{false, std::string()};
}

void ResetProperty(const std::string& key) { State().properties.erase(key); }

LogCapture::LogCapture() { State().capture = &lines_; }

// Sends later log lines back to standard error.
LogCapture::~LogCapture() { State().capture = nullptr; }

std::size_t LiveRefCountedObjects() { return State().live_ref_counted; }

namespace {

std::string EnvironmentName(const char* key) {
  std::string name;
  for (const char* p = key; *p != '\0'; ++p) {
    // isalnum and toupper are undefined for negative values other than EOF, which a plain char
    // above 127 can be.
    unsigned char c = static_cast<unsigned char>(*p);
    name.push_back(std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_');
  }
  return name;
}

// The property's value, or null when it is unset.
const char* LookUpProperty(const char* key) {
  const auto& overrides = State().properties;
  auto it = overrides.find(key);
  if (it != overrides.end()) {
    // An entry that is not set ends the lookup with null, without consulting the environment. The
    // pointer otherwise returned belongs to the map entry, so it holds until that property is
    // changed or reset.
    return it->second.set ? it->second.value.c_str() : nullptr;
  }
  return std::getenv(EnvironmentName(key).c_str());
}

}  // namespace
}  // namespace host_stand_in

// A null key counts as an unset property. The text found is copied out at once, so the caller
// keeps no pointer into the overrides or the environment.
extern "C" int property_get(const char* key, char* value,
                            const char* default_value) {
  const char* text = key != nullptr ? host_stand_in::LookUpProperty(key)
                                    : nullptr;
  if (text == nullptr) text = default_value != nullptr ? default_value : "";
  std::size_t length = std::strlen(text);
  // Leaves room for the terminating zero: a 100-byte value is cut to 91 bytes, and 91 is returned.
  if (length > PROPERTY_VALUE_MAX - 1) length = PROPERTY_VALUE_MAX - 1;
  std::memcpy(value, text, length);
  value[length] = '\0';
  return static_cast<int>(length);
}

extern "C" int __android_log_buf_print(int bufID, int prio, const char* tag,
                                       const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  // A formatting failure returns before anything is recorded or printed; args still has to be
  // ended on this path.
  if (length < 0) {
    va_end(args);
    return -1;
  }
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), fmt, args);
  va_end(args);
  text.resize(static_cast<std::size_t>(length));

  // Read after formatting, so the finished line goes either to the capture in force or to standard
  // error, not to both.
  auto* capture = host_stand_in::State().capture;
  if (capture != nullptr) {
    capture->push_back(host_stand_in::LogLine{
        bufID, prio, tag != nullptr, tag != nullptr ? tag : "", text});
  } else {
    std::fprintf(stderr, "[log %d/%d %s] %s\n", bufID, prio,
                 tag != nullptr ? tag : "-", text.c_str());
  }
  return length;
}

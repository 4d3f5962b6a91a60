// Controls of the stand-in platform for tests and tools.
//
// Properties: a property set or unset here holds for this process; one never
// touched here is read from the environment, under the key with every
// character other than a letter or digit turned into '_' and letters in upper
// case ("net.http.tambex" reads NET_HTTP_TAMBEX).
//
// Logging: while a LogCapture exists, every log line is recorded in it and
// nothing is written; otherwise lines go to standard error (through AOSP's
// liblog in a build against it, which writes those of info priority and
// above).
//
// The controls live in the stand-in library they control: the properties in
// libcutils.so (both property_get and bionic's __system_property_get read
// them; an empty value reads as unset to property_get, as on a device), the log
// capture in liblog.so (or beside AOSP's liblog), the count in
// libchromium_net.so.
//
// Reference counting: the number of RefCountedBase objects alive, so that a
// test can see an object being destroyed.

#ifndef HOST_STAND_IN_INCLUDE_HOST_STAND_IN_PLATFORM_CONTROL_H_
#define HOST_STAND_IN_INCLUDE_HOST_STAND_IN_PLATFORM_CONTROL_H_

#include <cstddef>
#include <string>
#include <vector>

namespace host_stand_in {

// The property `key` reads `value` in this process.
void SetProperty(const std::string& key, const std::string& value);
// The property `key` is unset in this process, whatever the environment says.
void UnsetProperty(const std::string& key);
// The property `key` is read from the environment again.
void ResetProperty(const std::string& key);

struct LogLine {
  int buffer;
  int priority;
  bool has_tag;
  std::string tag;
  std::string text;
};

// Records every log line written during its life. Captures do not nest.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogLine>& lines() const { return lines_; }

 private:
  std::vector<LogLine> lines_;
};

// How many RefCountedBase objects exist right now.
std::size_t LiveRefCountedObjects();

}  // namespace host_stand_in

#endif  // HOST_STAND_IN_INCLUDE_HOST_STAND_IN_PLATFORM_CONTROL_H_

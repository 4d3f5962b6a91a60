// The stand-in for libcutils' property_get and the controls over it.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "cutils/properties.h"
#include "host_stand_in/platform_control.h"

namespace host_stand_in {
namespace {

// A lookup takes an override first, then an environment variable named after the key, then the
// caller's default. The overrides sit in one process-wide map without a lock, so changing and
// reading them must not overlap across threads.
struct PropertyOverride {
  bool set;
  std::string value;
};

std::map<std::string, PropertyOverride>& Overrides() {
  // Never destroyed, so that objects destroyed at exit may still read one.
  static auto* overrides = new std::map<std::string, PropertyOverride>();
  return *overrides;
}

// "net.http.tambex" becomes NET_HTTP_TAMBEX; keys differing only in case or punctuation share a
// variable.
std::string EnvironmentName(const char* key) {
  std::string name;
  for (const char* p = key; *p != '\0'; ++p) {
    // isalnum and toupper are undefined for the negative values a plain char may hold.
    unsigned char c = static_cast<unsigned char>(*p);
    name.push_back(std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_');
  }
  return name;
}

}  // namespace

void SetProperty(const std::string& key, const std::string& value) {
  Overrides()[key] = PropertyOverride{true, value};
}

void UnsetProperty(const std::string& key) {
  // The entry stays, marked unset, to hide any environment variable; ResetProperty() uncovers it
  // again.
  Overrides()[key] = PropertyOverride{false, std::string()};
}

void ResetProperty(const std::string& key) { Overrides().erase(key); }

// The property's value, or null when it is unset.
static const char* LookUpProperty(const char* key) {
  const auto& overrides = Overrides();
  auto it = overrides.find(key);
  if (it != overrides.end()) {
    // Points into the map, so it must be copied before the override changes.
    return it->second.set ? it->second.value.c_str() : nullptr;
  }
  return std::getenv(EnvironmentName(key).c_str());
}

}  // namespace host_stand_in

extern "C" int property_get(const char* key, char* value,
                            const char* default_value) {
  const char* text =
      key != nullptr ? host_stand_in::LookUpProperty(key) : nullptr;
  if (text == nullptr) text = default_value != nullptr ? default_value : "";
  std::size_t length = std::strlen(text);
  // Keeps room for the NUL; the returned length is that of the cut text.
  if (length > PROPERTY_VALUE_MAX - 1) length = PROPERTY_VALUE_MAX - 1;
  std::memcpy(value, text, length);
  value[length] = '\0';
  return static_cast<int>(length);
}

// The stand-in platform's process-wide state: property overrides, the log
// capture in force and the count of live reference-counted objects.

#ifndef HOST_STAND_IN_SRC_PLATFORM_STATE_H_
#define HOST_STAND_IN_SRC_PLATFORM_STATE_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "host_stand_in/platform_control.h"

namespace host_stand_in {

struct PropertyOverride {
  bool set;
  std::string value;
};

struct PlatformState {
  std::map<std::string, PropertyOverride> properties;
  std::vector<LogLine>* capture = nullptr;
  std::size_t live_ref_counted = 0;
};

PlatformState& State();

}  // namespace host_stand_in

#endif  // HOST_STAND_IN_SRC_PLATFORM_STATE_H_

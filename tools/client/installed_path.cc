/*
 * Finds a companion file from the running executable's own path and falls back to the build's path
 * whenever a step fails.
 */
#include "installed_path.h"

#include <limits.h>
#include <unistd.h>

namespace tambex_tools {

std::string InstalledOrBuilt(const std::string& relative,
                             const std::string& built) {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no terminator and truncates silently, so a full buffer counts as a failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
    return built;
  }
  std::string self(buffer, static_cast<std::size_t>(length));
  std::string::size_type slash = self.rfind('/');
  if (slash == std::string::npos) return built;
  std::string installed = self.substr(0, slash) + "/../" + relative;
  return access(installed.c_str(), R_OK) == 0 ? installed : built;
}

}  // namespace tambex_tools

// Where a tool finds the files that come with it: beside the tool as a
// package installs them (<prefix>/bin/<tool> and <prefix>/<relative>), or,
// in a build tree, where the build put them.

#ifndef TOOLS_CLIENT_INSTALLED_PATH_H_
#define TOOLS_CLIENT_INSTALLED_PATH_H_

#include <string>

namespace tambex_tools {

// "<folder of the running executable>/../<relative>" when that file exists,
// otherwise `built`. Only the executable's own installation is looked at,
// never a search path, so an installed tool loads nothing from elsewhere.
std::string InstalledOrBuilt(const std::string& relative,
                             const std::string& built);

}  // namespace tambex_tools

#endif  // TOOLS_CLIENT_INSTALLED_PATH_H_

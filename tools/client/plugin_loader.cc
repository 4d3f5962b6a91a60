/*
 * Loads a plug-in library, asks its entry point for a manager and ties both to one object;
 * failures after dlopen release the handle first.
 */
#include "plugin_loader.h"

#include <dlfcn.h>

#include "installed_path.h"
#include "net/tambex/tambex_plugin.h"

namespace tambex_tools {

std::unique_ptr<PluginLoader> PluginLoader::Load(const std::string& path,
                                                 std::string* error) {
  // RTLD_NOW makes an unresolved function fail here instead of at some later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and kept.
    const char* reason = dlerror();
    *error = "cannot load " + path + ": " + (reason ? reason : "unknown");
    return nullptr;
  }
  auto create = reinterpret_cast<net::CreateTamBexManagerFunction>(
      dlsym(handle, net::kCreateTamBexManagerSymbol));
  if (create == nullptr) {
    *error = path + " has no " + net::kCreateTamBexManagerSymbol;
    dlclose(handle);
    return nullptr;
  }
  net::ITamBexManager* manager = create();
  if (manager == nullptr) {
    *error = "the plug-in is switched off (net.http.tambex)";
    dlclose(handle);
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<PluginLoader>(new PluginLoader(handle, manager));
}

PluginLoader::~PluginLoader() {
  delete manager_;
  dlclose(handle_);
}

std::string DefaultPluginPath() {
  return InstalledOrBuilt(TAMBEX_PLUGIN_INSTALLED, TAMBEX_PLUGIN_PATH);
}

}  // namespace tambex_tools

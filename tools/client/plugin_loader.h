// The plug-in as a host process meets it: a shared library loaded with
// dlopen, its one entry point found by name, and the manager it creates.
//
// A PluginLoader owns both the library handle and the manager, and releases
// them in the order a host must: the manager first (its code lives in the
// library), then the library. The stand-in host the plug-in resolves its
// calls against is the one linked into this process.

#ifndef TOOLS_CLIENT_PLUGIN_LOADER_H_
#define TOOLS_CLIENT_PLUGIN_LOADER_H_

#include <memory>
#include <string>

#include "net/tambex/i_tambex_manager.h"

namespace tambex_tools {

class PluginLoader {
 public:
  // Loads the plug-in at `path` (RTLD_NOW | RTLD_LOCAL), resolves its entry
  // point under net::kCreateTamBexManagerSymbol and creates the manager.
  // Returns null with *error set when the file cannot be loaded, the symbol
  // is missing, or the library is switched off (it creates no manager).
  static std::unique_ptr<PluginLoader> Load(const std::string& path,
                                            std::string* error);

  // Deletes the manager, then unloads the library.
  ~PluginLoader();
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  // The manager, owned by this object; valid for its lifetime.
  net::ITamBexManager* manager() const { return manager_; }

 private:
  PluginLoader(void* handle, net::ITamBexManager* manager)
      : handle_(handle), manager_(manager) {}

  void* handle_;
  net::ITamBexManager* manager_;
};

// The path of the plug-in installed beside the tools (lib/tambex/ of their
// prefix) or, in a build tree, of the one built beside them.
std::string DefaultPluginPath();

}  // namespace tambex_tools

#endif  // TOOLS_CLIENT_PLUGIN_LOADER_H_

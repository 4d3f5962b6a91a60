// How a host reaches the plug-in with nothing but the installed headers:
// dlopen, dlsym under the declared name, a call through the declared type.
// Built, not run: it has no header containers to hand the manager.

#include <dlfcn.h>

#include <cstdio>

#include "net/tambex/tambex_plugin.h"

int main() {
  void* plugin = dlopen(TAMBEX_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) return 1;
  auto create = reinterpret_cast<net::CreateTamBexManagerFunction>(
      dlsym(plugin, net::kCreateTamBexManagerSymbol));
  if (create == nullptr) return 1;
  net::ITamBexManager* manager = create();
  std::printf("%s\n", manager != nullptr ? "on" : "off");
  delete manager;
  return 0;
}

// How a host finds the plug-in's entry point.
//
// libtambex.so exports one function with C linkage, createTAMBexManager. A
// host loads the library by its path (dlopen), looks the symbol up under
// kCreateTamBexManagerSymbol (dlsym) and calls it through
// CreateTamBexManagerFunction. The result is a new manager that the host
// owns and deletes through its virtual destructor, or null when the library
// is switched off. The host must define and export what the plug-in takes
// from it (docs/host-contract.md lists every symbol): the header functions
// of http_header_functions.h, ITamBexManager's constructor and destructor,
// and base::subtle::RefCountedBase's (base/memory/ref_counted.h).

#ifndef HOST_INCLUDE_NET_TAMBEX_TAMBEX_PLUGIN_H_
#define HOST_INCLUDE_NET_TAMBEX_TAMBEX_PLUGIN_H_

#include "net/tambex/i_tambex_manager.h"

namespace net {

using CreateTamBexManagerFunction = ITamBexManager* (*)();

// The name under which the plug-in exports its entry point.
inline constexpr char kCreateTamBexManagerSymbol[] = "createTAMBexManager";

}  // namespace net

extern "C" net::ITamBexManager* createTAMBexManager();

#endif  // HOST_INCLUDE_NET_TAMBEX_TAMBEX_PLUGIN_H_

/*
 * Gives the interface's out-of-line constructor and virtual destructor their definitions.
 */
#include "net/tambex/i_tambex_manager.h"

namespace net {

ITamBexManager::ITamBexManager() = default;
ITamBexManager::~ITamBexManager() = default;

}  // namespace net

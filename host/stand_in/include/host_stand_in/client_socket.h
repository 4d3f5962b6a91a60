// The stand-in host's socket: an object whose address keys a connection.

#ifndef HOST_STAND_IN_INCLUDE_HOST_STAND_IN_CLIENT_SOCKET_H_
#define HOST_STAND_IN_INCLUDE_HOST_STAND_IN_CLIENT_SOCKET_H_

#include "net/tambex/http_header_functions.h"

namespace net {

class ClientSocket {
 public:
  ClientSocket() = default;
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

 private:
  [[maybe_unused]] char unused_ = 0;  // Gives every socket its own address.
};

}  // namespace net

#endif  // HOST_STAND_IN_INCLUDE_HOST_STAND_IN_CLIENT_SOCKET_H_

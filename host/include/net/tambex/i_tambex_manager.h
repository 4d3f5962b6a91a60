// The manager interface through which the host network library drives the
// plug-in.
//
// The host obtains one manager from the plug-in's createTAMBexManager() and
// calls it from its network thread, one call at a time. A socket is only a key:
// the plug-in never dereferences it. The host deletes the manager through the
// virtual destructor when it no longer needs it.
//
// Threads: a manager and everything it holds take no locks. Its calls must
// never overlap, not even for different sockets: every connection of a
// manager learns into one shared dictionary of header values, whose tables
// and reference counts two overlapping calls would corrupt. A host that
// calls from several threads must serialise the calls itself (or give each
// thread a manager of its own).

#ifndef HOST_INCLUDE_NET_TAMBEX_I_TAMBEX_MANAGER_H_
#define HOST_INCLUDE_NET_TAMBEX_I_TAMBEX_MANAGER_H_

#include "net/tambex/http_header_functions.h"

namespace net {

class ITamBexManager {
 public:
  ITamBexManager(const ITamBexManager&) = delete;
  ITamBexManager& operator=(const ITamBexManager&) = delete;

  // Rewrites the headers of the request about to be sent on `socket`.
  virtual void CompressRequestHeaders(HttpRequestHeaders& headers,
                                      ClientSocket* socket) = 0;

  // Handles the headers of a response received on `socket`. Returns 1 when
  // handled, 2 when the host is to send the last request of this connection
  // again, 3 for a null argument, 4 when the socket has no connection.
  virtual int DecompressResponseHeaders(HttpResponseHeaders* headers,
                                        ClientSocket* socket) = 0;

  // Forgets the connection of `socket`.
  virtual void StopTamBexConnection(ClientSocket* socket) = 0;

  // Starts a connection for `socket`.
  virtual void OpenTamBexConnection(ClientSocket* socket) = 0;

  virtual ~ITamBexManager();

 protected:
  ITamBexManager();
};

}  // namespace net

#endif  // HOST_INCLUDE_NET_TAMBEX_I_TAMBEX_MANAGER_H_

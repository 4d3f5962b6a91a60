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
  // DecompressResponseHeaders' statuses (docs/host-contract.md says what a
  // host does on each).
  enum Status : int {
    // The answer is the application's: pass it on.
    kHandled = 1,
    // Send the last request of this connection again, rebuilt from the
    // application's own headers (never the container the plug-in
    // rewrote), and drop this answer. Comes at most once per request.
    kSendLastRequestAgain = 2,
    // A null headers pointer or socket; nothing was done.
    kNullArgument = 3,
    // The socket has no connection (never opened, or stopped); the headers
    // are as they came.
    kNoConnection = 4,
  };

  ITamBexManager(const ITamBexManager&) = delete;
  ITamBexManager& operator=(const ITamBexManager&) = delete;

  // Rewrites, in place, the headers of the request about to be sent on
  // `socket`: the offer, ids in place of headers, or the client's stop.
  // Nothing for a null socket or one without a connection.
  virtual void CompressRequestHeaders(HttpRequestHeaders& headers,
                                      ClientSocket* socket) = 0;

  // Handles the headers of a response received on `socket`, taking the
  // protocol's headers out of it. Returns one of Status: kHandled,
  // kSendLastRequestAgain, kNullArgument (null `headers` or `socket`),
  // kNoConnection.
  virtual int DecompressResponseHeaders(HttpResponseHeaders* headers,
                                        ClientSocket* socket) = 0;

  // Forgets the connection of `socket`; nothing for a null socket or one
  // without a connection. Call it when the socket closes.
  virtual void StopTamBexConnection(ClientSocket* socket) = 0;

  // Starts a connection for `socket` (a new TCP connection); nothing for a
  // null socket or one that has a connection already.
  virtual void OpenTamBexConnection(ClientSocket* socket) = 0;

  virtual ~ITamBexManager();

 protected:
  ITamBexManager();
};

}  // namespace net

#endif  // HOST_INCLUDE_NET_TAMBEX_I_TAMBEX_MANAGER_H_

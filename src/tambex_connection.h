// The protocol engine of one connection, as the manager sees it.
//
// The manager files one engine per host socket, hands it every outgoing
// request and incoming response of that socket, and deletes it through the
// virtual destructor. Engines are made by CreateTamBexConnection only.

#ifndef SRC_TAMBEX_CONNECTION_H_
#define SRC_TAMBEX_CONNECTION_H_

#include "base/memory/ref_counted.h"
#include "net/tambex/http_header_functions.h"

namespace net {

class TamBexConnectionDictionary;
class TamBexSharedDictionary;

class ITamBexConnection {
 public:
  ITamBexConnection() = default;
  ITamBexConnection(const ITamBexConnection&) = delete;
  ITamBexConnection& operator=(const ITamBexConnection&) = delete;

  virtual ~ITamBexConnection() = 0;

  // Rewrites the outgoing request headers of this connection.
  virtual void CompressRequestHeaders(HttpRequestHeaders& headers) = 0;

  // Reads and strips the protocol's headers of an incoming response; a null
  // pointer is ignored.
  virtual void ParseResponseHeaders(HttpResponseHeaders* headers) = 0;

  // Whether the host is to send the last request again.
  virtual bool ShouldRetryLastRequest() = 0;

  // The connection's own dictionary; owned by the engine.
  virtual TamBexConnectionDictionary* GetConnectionDictionary() = 0;

  // A new engine over `shared_dictionary`, owned by the caller; null when
  // none could be made.
  static ITamBexConnection* CreateTamBexConnection(
      scoped_refptr<TamBexSharedDictionary> const& shared_dictionary);
};

}  // namespace net

#endif  // SRC_TAMBEX_CONNECTION_H_

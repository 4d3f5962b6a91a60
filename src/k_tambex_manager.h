// The plug-in as the host sees it: the entry point and the manager that
// files one protocol engine per host socket.
//
// createTAMBexManager() reads the "net.http.tambex" property (unset counts as
// "1"; a leading decimal number other than zero, however long, switches the
// library on), logs whether the library is enabled, and returns a new
// manager or null.
//
// The manager owns its engines and the one reference it holds on the
// dictionary they share. A protocol failure never fails a host call; the
// statuses of DecompressResponseHeaders are the only results it reports.

#ifndef SRC_K_TAMBEX_MANAGER_H_
#define SRC_K_TAMBEX_MANAGER_H_

#include <map>
#include <memory>

#include "base/memory/ref_counted.h"
#include "net/tambex/i_tambex_manager.h"

namespace net {

class ITamBexConnection;
class TamBexSharedDictionary;

class KTamBexManager : public ITamBexManager {
 public:
  KTamBexManager();
  // Destroys every engine still filed, in ascending socket order, then
  // releases the shared dictionary.
  ~KTamBexManager() override;

  // Hands the request to the socket's engine; nothing for a null socket or
  // one without an engine.
  void CompressRequestHeaders(HttpRequestHeaders& headers,
                              ClientSocket* socket) override;

  // kNullArgument for a null pointer, kNoConnection without an engine,
  // otherwise kSendLastRequestAgain or kHandled after the engine has read
  // the response.
  int DecompressResponseHeaders(HttpResponseHeaders* headers,
                                ClientSocket* socket) override;

  // Destroys the socket's engine; nothing when it has none.
  void StopTamBexConnection(ClientSocket* socket) override;

  // Files a new engine for the socket; a socket that has one keeps it.
  void OpenTamBexConnection(ClientSocket* socket) override;

  // The engine filed for `socket`, or null.
  ITamBexConnection* FindConnection(ClientSocket* socket) const;
  const scoped_refptr<TamBexSharedDictionary>& shared_dictionary() const {
    return shared_dictionary_;
  }

 private:
  scoped_refptr<TamBexSharedDictionary> shared_dictionary_;
  std::map<ClientSocket*, std::unique_ptr<ITamBexConnection>> connections_;
};

}  // namespace net

// The plug-in's only exported symbol.
extern "C" __attribute__((visibility("default"))) net::ITamBexManager*
createTAMBexManager();

#endif  // SRC_K_TAMBEX_MANAGER_H_

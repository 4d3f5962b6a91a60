// Faults a test can inject into one connection of the reference server,
// between two of its requests: what happens to a server's state when it
// restarts, switches the protocol off, starts a new dictionary, answers
// under another dictionary id, or closes an idle connection.
//
// A control is handed to the server's request hook just before a request is
// decoded and acts on the connection that request arrived on; it is valid
// during the hook's call only.

#ifndef TOOLS_SERVER_CONNECTION_CONTROL_H_
#define TOOLS_SERVER_CONNECTION_CONTROL_H_

#include <cstdint>

#include "connection_state.h"
#include "tambex_server/policy.h"

namespace tambex_tools {

// The policies a server's connections are made with. They outlive every
// connection.
struct ServerPolicies {
  // Every new connection's.
  tambex_server::Policy base;
  // The same under two fixed dictionary ids, for a connection that starts
  // a new dictionary (two, so that the new id always differs from the one
  // the connection had).
  tambex_server::Policy changed[2];
};

class ConnectionControl {
 public:
  // `state` and `policies` must outlive the control; `seed` seeds the
  // states it creates.
  ConnectionControl(ConnectionState* state, const ServerPolicies* policies,
                    uint64_t seed)
      : state_(state), policies_(policies), seed_(seed) {}
  ConnectionControl(const ConnectionControl&) = delete;
  ConnectionControl& operator=(const ConnectionControl&) = delete;

  // Whether the connection speaks the protocol at all; the protocol faults
  // below do nothing when it does not.
  bool speaks_protocol() const { return state_->protocol != nullptr; }

  // The connection's state is replaced by a fresh one, as after a restart:
  // a compressed request is then rejected.
  void ForgetState();
  // The operator switches the protocol off on this connection.
  void Stop();
  // The server starts a new dictionary: the state is replaced by one under
  // another dictionary id that has already answered an offer, so a
  // compressed request naming the old id is rejected.
  void ChangeDictionary();
  // The connection is closed once the answer to this request is out,
  // without a word to the client.
  void DropAfterResponse();
  // The request is served as usual, and its answer carries a dictionary
  // line that names another dictionary id than the one the client holds;
  // the state stays as it was. Nothing on a connection without protocol.
  void RenameDictionaryInAnswer();

 private:
  ConnectionState* state_;
  const ServerPolicies* policies_;
  uint64_t seed_;
};

}  // namespace tambex_tools

#endif  // TOOLS_SERVER_CONNECTION_CONTROL_H_

// The replay's session in one process: the plug-in, as a host drives it,
// talking to the server library.
//
// Per connection a host socket opened on the plug-in's manager and a
// server connection under the session's policy. A request goes through
// the plug-in's compression, the server's decoding (the application's
// view, checked against the request), the server's answer and the
// plug-in's handling of it; when the plug-in asks for the request again
// (status 2) it is sent again, as a host does.

#ifndef TOOLS_REPLAY_IN_PROCESS_SESSION_H_
#define TOOLS_REPLAY_IN_PROCESS_SESSION_H_

#include <memory>
#include <string>
#include <vector>

#include "net/tambex/i_tambex_manager.h"
#include "replay_session.h"
#include "tambex_server/policy.h"
#include "tambex_server/server_connection.h"

namespace net {
class ClientSocket;
}  // namespace net

namespace tambex_replay {

class InProcessSession : public ReplaySession {
 public:
  // `manager` and `policy` must outlive the session.
  InProcessSession(net::ITamBexManager* manager,
                   const tambex_server::Policy& policy);
  ~InProcessSession() override;  // stops every connection on the manager
  InProcessSession(const InProcessSession&) = delete;
  InProcessSession& operator=(const InProcessSession&) = delete;

  // Never fails: nothing here touches a network.
  bool Play(const ReplayRequest& request, Outcome* outcome,
            std::string* error) override;

 private:
  struct Connection;
  Connection& ConnectionFor(std::size_t index);
  // One send of `request` and its answer: adds its bytes to `*outcome`,
  // sets `problem` when the application received something else, and
  // `*served` when the server did not reject it. Returns the plug-in's
  // status for the answer.
  int SendOnce(const ReplayRequest& request, Connection& connection,
               Outcome* outcome, bool* served);

  net::ITamBexManager* manager_;
  const tambex_server::Policy& policy_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_IN_PROCESS_SESSION_H_

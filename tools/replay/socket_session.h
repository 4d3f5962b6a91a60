// The replay's session over real sockets: the plug-in, as a host drives it,
// in front of a running server (the reference server, or nginx with the
// module in front of it) that echoes each request as its application saw
// it.
//
// One keep-alive TCP connection per connection index, closed after its
// last request. The request goes
// out with its Host and path as recorded and its body when the input
// recorded one (the reader fitted the framing headers to it), HEAD and
// conditional requests as recorded, and a body after "Expect:
// 100-continue" as the client sends it. The check reads the server's JSON
// echo ("headers": [[name, value], ...]): the body of a 200, or, on an
// answer without a body (to HEAD, or a 304), the base64 of it in
// X-Echo-Request; any other answer (another status, no echo, a timeout)
// fails the request.

#ifndef TOOLS_REPLAY_SOCKET_SESSION_H_
#define TOOLS_REPLAY_SOCKET_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/tambex/i_tambex_manager.h"
#include "replay_session.h"
#include "transport.h"

namespace tambex_tools {
class HttpConnection;
}  // namespace tambex_tools

namespace tambex_replay {

class SocketSession : public ReplaySession {
 public:
  // `manager` must outlive the session. Nothing connects before the first
  // request.
  // With `tls.enabled`, every connection is made through TLS.
  SocketSession(net::ITamBexManager* manager, std::string host, uint16_t port,
                tambex_tools::TlsOptions tls = tambex_tools::TlsOptions());
  ~SocketSession() override;
  SocketSession(const SocketSession&) = delete;
  SocketSession& operator=(const SocketSession&) = delete;

  // False with `*error` when the network failed or the answer was no echo.
  bool Play(const ReplayRequest& request, Outcome* outcome,
            std::string* error) override;

  // The headers the application received according to an echo body; false
  // when `body` is no echo.
  static bool ReadEcho(const std::string& body, HeaderList* headers);
  // The bytes a base64 text (RFC 4648, padding optional) stands for; false
  // when it is not base64.
  static bool FromBase64(const std::string& text, std::string* bytes);

 private:
  net::ITamBexManager* manager_;
  std::string host_;
  uint16_t port_;
  tambex_tools::TlsOptions tls_;
  std::vector<std::unique_ptr<tambex_tools::HttpConnection>> connections_;
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_SOCKET_SESSION_H_

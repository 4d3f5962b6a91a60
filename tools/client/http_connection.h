// One keep-alive HTTP/1.1 connection over TCP or TLS (see Transport), driven
// through the plug-in's manager the way a browser's network stack drives it.
//
// Each TCP connection has its own net::ClientSocket: the manager is told
// when it opens (OpenTamBexConnection) and when it closes
// (StopTamBexConnection), rewrites every request's headers just before they
// are written (CompressRequestHeaders) and reads every answer's headers as
// they arrive (DecompressResponseHeaders). When the manager asks for the
// last request again (kSendLastRequestAgain), the host does what
// docs/host-contract.md says a host must: the answer is dropped, and the
// application's request, rebuilt from its own headers (never the container
// the plug-in rewrote), goes through the manager once more and is sent
// again, on the same connection while it is open, else on a new one. A
// request that is not idempotent is sent again only after a 400 (the
// server did not process it); after any other answer it fails, since the
// server may have acted on it already.
//
// A connection carries one request at a time and is driven from one thread;
// the manager is not thread-safe, so all connections sharing a manager must
// be driven from the same thread (interleaving them is fine).

#ifndef TOOLS_CLIENT_HTTP_CONNECTION_H_
#define TOOLS_CLIENT_HTTP_CONNECTION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host_stand_in/client_socket.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "net/tambex/i_tambex_manager.h"
#include "transport.h"

namespace tambex_tools {

// A request as the application makes it.
struct Request {
  std::string method = "GET";
  std::string target = "/";  // the request line's path
  // As the application sends them, Host included; never protocol headers.
  net::HttpRequestHeaders headers;
  // Content-Length is set from it when it is not empty.
  std::string body;
};

// What one Send() did on the wire and what came back.
struct Exchange {
  // Request line, headers and the blank line as last sent.
  std::string wire_head;
  // The same for the first send, and its size.
  std::string first_wire_head;
  std::size_t first_wire_head_bytes = 0;
  // DecompressResponseHeaders' status for the first answer.
  int host_status = 0;
  // Sent again in full after status 2.
  bool resent = false;
  // Status 2 on a request that is not idempotent, after an answer other
  // than 400: not sent again, and Send() failed.
  bool refused_resend = false;
  // The final answer's status code.
  int status_code = 0;
  // The final answer's headers as the plug-in left them.
  net::HttpResponseHeaders response;
  // Whether the request said "Expect: 100-continue" and the server
  // answered 100 (Continue) before its body went out.
  bool continued = false;
  // Bytes of the protocol's response header lines ("Name: value\r\n") that
  // the plug-in removed, over every answer of this Send().
  std::size_t response_protocol_bytes = 0;
  // The x-TAMbex-Dictionary value of the final answer as it came, before
  // the plug-in took it; empty when it carried none.
  std::string dictionary;
  // The final answer's body, chunked transfer coding removed.
  std::string body;
  // Whether the request had to go out on a new connection because the
  // server had closed the kept-alive one.
  bool reconnected = false;
};

class HttpConnection {
 public:
  // Connects lazily, on the first Send(), with TLS when `tls.enabled`.
  // `manager` must outlive this object.
  HttpConnection(net::ITamBexManager* manager, std::string host, uint16_t port,
                 TlsOptions tls = TlsOptions());
  // Closes the connection (see Close()).
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends `request`, reads the answer (its body framed by Content-Length,
  // chunked coding or the end of the connection) and sends the request
  // again once when the manager answers status 2 (see above; a request
  // that may not be sent again fails, with exchange->refused_resend and
  // the first answer's status code). A request that says
  // "Expect: 100-continue" sends its head, and its body after the 100
  // (Continue) answer or a second without one; a final answer before it
  // leaves the body unsent and closes the connection after it. When the
  // server had
  // closed the kept-alive connection before the request could be answered
  // (found closed before sending, or closed without a byte of answer),
  // reconnects with a new ClientSocket and sends it there. An answer with
  // "Connection: close" closes the connection after it is read.
  // Returns false with *error on any other network failure (the connection
  // is then closed) and for a request whose method, target or headers
  // contain CR, LF or NUL, or whose method or target contain a blank.
  // `exchange` is overwritten.
  bool Send(const Request& request, Exchange* exchange, std::string* error);

  // Closes the connection and tells the manager so; the next Send()
  // reconnects. Does nothing when closed.
  void Close();

  bool connected() const { return transport_ != nullptr; }
  // The local TCP port of the open connection (how the server sees this
  // client); 0 when closed.
  uint16_t local_port() const;
  // TCP connections opened so far.
  std::size_t connections_opened() const { return connections_opened_; }

 private:
  enum class Outcome {
    kAnswered,
    kPeerGone,  // closed by the server before any byte of the answer
    kFailed,
  };
  struct Answer;

  bool Connect(std::string* error);
  // Whether the server has closed the open connection (or sent something
  // unasked, which leaves it unusable as well).
  bool PeerHasClosed() const;
  Outcome Transact(const std::string& head, const std::string& body,
                   bool head_request, bool expect_continue, Answer* answer,
                   bool* continued, std::string* error);
  // Whether the body is to go out: the server answered 100 (Continue)
  // (*continued is set), or said nothing within a second. False when a
  // final answer came first (left in buffer_) or the server closed.
  bool AwaitContinue(bool* continued, std::string* error);
  // Reads more bytes into buffer_; kOk when some came.
  Transport::Status Fill(std::string* error);
  Outcome ReadAnswer(bool head_request, Answer* answer, std::string* error);
  bool ReadBody(bool head_request, Answer* answer, std::string* error);
  bool ReadChunked(std::string* body, std::string* error);
  bool ReadExactly(std::size_t size, std::string* out, std::string* error);
  bool ReadLine(std::string* line, std::string* error);

  net::ITamBexManager* const manager_;
  const std::string host_;
  const uint16_t port_;
  const TlsOptions tls_;
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<net::ClientSocket> socket_;
  std::string buffer_;  // bytes read but not consumed yet
  std::size_t answers_on_connection_ = 0;
  std::size_t connections_opened_ = 0;
};

}  // namespace tambex_tools

#endif  // TOOLS_CLIENT_HTTP_CONNECTION_H_

// One connection of the checker to the server under test, over TCP or TLS
// (see Transport), speaking HTTP/1.1 as a browser's stack would, byte for
// byte as the cases write it.
//
// Requests go out exactly as given (whole, or one byte per write); answers
// are read one at a time, framed by Content-Length, by chunked coding or by
// the end of the connection. Interim (1xx) answers are kept beside the
// final one they precede. Every wait is bounded by the connection's
// timeout, so a server that never answers fails a case instead of hanging
// the checker.

#ifndef TOOLS_CHECK_CHECK_CONNECTION_H_
#define TOOLS_CHECK_CHECK_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "transport.h"

namespace tambex_check {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  int status = 0;
  HeaderList headers;           // in order, values trimmed
  std::string body;             // chunked coding removed
  std::vector<Answer> interim;  // 1xx answers before this one, heads only

  // The values of the headers named `name` (any case), in order.
  std::vector<std::string> Values(const std::string& name) const;
  // Whether a header named `name` is there.
  bool Has(const std::string& name) const { return !Values(name).empty(); }
  // The first value of `name`, or "" when there is none.
  std::string Value(const std::string& name) const;
  // "400 with x-TAMbex-Stop: 0", "200 with x-TAMbex-Dictionary: ...": the
  // status and the protocol's headers, for failure messages.
  std::string Summary() const;
};

class CheckConnection {
 public:
  // Connects to `host` (a name, an IPv4 address or an IPv6 address without
  // brackets) on `port`, through TLS when `tls.enabled`. Null with *error
  // set when it cannot within `timeout_ms`.
  static std::unique_ptr<CheckConnection> Open(
      const std::string& host, uint16_t port,
      const tambex_tools::TlsOptions& tls, int timeout_ms, std::string* error);
  ~CheckConnection();
  CheckConnection(const CheckConnection&) = delete;
  CheckConnection& operator=(const CheckConnection&) = delete;

  // Sends `bytes` in one write. False with *error when the connection is
  // broken.
  bool Send(const std::string& bytes, std::string* error);
  // Sends `bytes` one byte per write, each write pushed out on its own.
  bool SendByteByByte(const std::string& bytes, std::string* error);

  // Reads the next final answer. False with *error when the connection
  // ends, the answer is not HTTP/1.x, or the timeout passes first.
  bool Read(Answer* answer, std::string* error);

  // Whether the server has closed the connection (waits up to `timeout_ms`
  // for it when nothing is buffered).
  bool PeerClosed(int timeout_ms);

  // Whether the last Send() or Read() failed because the server had closed
  // the connection before any byte of the answer came.
  bool closed() const { return closed_; }

 private:
  CheckConnection(std::unique_ptr<tambex_tools::Transport> transport,
                  int timeout_ms);
  // Appends what the socket has to input_; false at its end or timeout.
  bool Fill(std::string* error);
  bool ReadHead(Answer* answer, std::string* error);
  bool ReadBody(Answer* answer, std::string* error);
  bool ReadLine(std::string* line, std::string* error);

  std::unique_ptr<tambex_tools::Transport> transport_;
  int timeout_ms_;
  bool closed_ = false;
  std::string input_;
};

}  // namespace tambex_check

#endif  // TOOLS_CHECK_CHECK_CONNECTION_H_

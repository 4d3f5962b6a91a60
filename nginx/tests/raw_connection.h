// A bare HTTP/1.1 connection for requests no real client sends: hand-made
// protocol headers, malformed or oversized ones, pipelined requests.
//
// Bytes go out exactly as given; answers are read one at a time, framed by
// Content-Length (nginx's own answers and the echo's always carry one) or
// by the end of the connection; an interim (1xx) answer is its head alone.

#ifndef NGINX_TESTS_RAW_CONNECTION_H_
#define NGINX_TESTS_RAW_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tambex_nginx_test {

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;

  // The values of the headers named `name` (any case), in order.
  std::vector<std::string> Values(const std::string& name) const;
  // The first value of `name`, or "" when there is none.
  std::string Value(const std::string& name) const;
};

class RawConnection {
 public:
  // Connects to `address` (IPv4 or IPv6, loopback by default) on `port`.
  // Null with *error set on failure.
  static std::unique_ptr<RawConnection> Connect(
      uint16_t port, std::string* error,
      const std::string& address = "127.0.0.1");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends `bytes` as they are. False when the connection is broken.
  bool Send(const std::string& bytes);

  // Reads the next answer. False with *error set when the connection ends
  // or times out (10 s) before a whole answer came.
  bool Read(RawResponse* response, std::string* error);

  // Sends a GET for `target` with `header_lines` ("Name: value\r\n" each)
  // and reads its answer.
  bool Get(const std::string& target, const std::string& header_lines,
           RawResponse* response, std::string* error);

  // Whether the peer has closed the connection (waits up to `timeout_ms`).
  bool PeerClosed(int timeout_ms);

 private:
  explicit RawConnection(int fd) : fd_(fd) {}
  bool Fill(std::string* error);
  // A chunked body, its chunks joined (no trailer fields).
  bool ReadChunks(std::string* body, std::string* error);

  int fd_;
  std::string input_;
};

}  // namespace tambex_nginx_test

#endif  // NGINX_TESTS_RAW_CONNECTION_H_

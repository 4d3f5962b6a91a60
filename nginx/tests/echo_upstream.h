// The upstream the tests proxy to: the reference server as a plain echo
// (`tambex-server --plain`) on a free loopback port. It answers every
// request with the request as it arrived, and counts the requests that
// carry an X-Tambex-Test-Id header.

#ifndef NGINX_TESTS_ECHO_UPSTREAM_H_
#define NGINX_TESTS_ECHO_UPSTREAM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "subprocess.h"

namespace tambex_nginx_test {

using tambex_test::Subprocess;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class EchoUpstream {
 public:
  // Starts the echo (with `flags` added to its command line, such as
  // "--not-modified") and reads the port it listens on. Null with *error
  // set on failure.
  static std::unique_ptr<EchoUpstream> Start(
      std::string* error, const std::vector<std::string>& flags = {});
  ~EchoUpstream();  // stops the echo
  EchoUpstream(const EchoUpstream&) = delete;
  EchoUpstream& operator=(const EchoUpstream&) = delete;

  uint16_t port() const { return port_; }

  // How many requests reached the echo for each test id so far.
  bool Seen(std::map<std::string, int>* counts, std::string* error) const;

  // The headers of the request an echo answer `body` describes. False
  // when `body` is not an echo answer.
  static bool EchoedHeaders(const std::string& body, HeaderList* headers);

 private:
  EchoUpstream() = default;

  uint16_t port_ = 0;
  std::unique_ptr<Subprocess> process_;
};

}  // namespace tambex_nginx_test

#endif  // NGINX_TESTS_ECHO_UPSTREAM_H_

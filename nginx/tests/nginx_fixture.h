// The fixture the end-to-end suites share: an echo upstream started for
// every test, an nginx with the module in front of it, and the hand-made
// requests the suites send through it. When a test ends, its nginx is
// stopped and must exit 0 with nothing worse than an error in its log.

#ifndef TAMBEX_NGINX_TESTS_NGINX_FIXTURE_H_
#define TAMBEX_NGINX_TESTS_NGINX_FIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dictionary_text.h"
#include "echo_upstream.h"
#include "nginx_instance.h"
#include "raw_connection.h"

namespace tambex_nginx_test {

// The Host line every request carries; it is never given an id.
extern const char kHost[];
// The application's own header lines, as a mobile browser sends them, and
// their names in that order.
extern const char kApplicationHeaders[];
extern const std::vector<std::string> kApplicationNames;
// An offer of the application's headers: the Host line, the protocol's
// offer header and kApplicationHeaders.
extern const std::string kOfferLines;

class NginxFixture : public ::testing::Test {
 protected:
  // Starts the echo upstream; a test that cannot have one fails here.
  void SetUp() override;
  // Stops and checks the nginx the test started, if any.
  void TearDown() override;

  // Stops `nginx` when it runs and clears it: nginx must exit 0 and its log
  // may hold no alert, critical or emergency line and no worker that
  // exited on a signal.
  static void StopAndCheck(std::unique_ptr<NginxInstance>& nginx);

  // Starts nginx_ with `options`, proxying to the echo upstream.
  void StartNginx(NginxOptions options = NginxOptions());

  // A connection to nginx_ from `address`; null (and a failed check) when
  // it cannot be made.
  std::unique_ptr<RawConnection> Connect(
      const std::string& address = "127.0.0.1");

  // A connection from 127.0.0.1 to another server of the test (a front
  // before nginx_) on `port`; null (and a failed check) as Connect().
  static std::unique_ptr<RawConnection> ConnectTo(uint16_t port);

  // Sends `lines` to `target` on `connection` and returns the answer, which
  // Answered() sees first.
  RawResponse Get(RawConnection& connection, const std::string& target,
                  const std::string& lines);

  // An offer with `lines`; the dictionary it earned.
  DictionaryText OfferWith(RawConnection& connection, const std::string& lines);

  // The dictionary a 200 answer carries: exactly one, well formed.
  static DictionaryText Dictionary(const RawResponse& response);

  // How many requests reached the echo for each test id so far.
  std::map<std::string, int> Seen();

  // Called with every answer Get() returns; a suite that tallies answers
  // overrides it.
  virtual void Answered(const RawResponse& response) { (void)response; }

  std::unique_ptr<EchoUpstream> echo_;
  std::unique_ptr<NginxInstance> nginx_;
};

}  // namespace tambex_nginx_test

#endif  // TAMBEX_NGINX_TESTS_NGINX_FIXTURE_H_

// The fixture the Apache suites share, the counterpart of the nginx
// tests' NginxFixture: an echo upstream for every test, an httpd with the
// module in front of it, and the hand-made requests the suites send. When
// a test ends, its httpd is stopped and must exit 0 with no emergency,
// alert or critical line and no child that died on a signal in its log.

#ifndef APACHE_TESTS_APACHE_FIXTURE_H_
#define APACHE_TESTS_APACHE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "apache_instance.h"
#include "dictionary_text.h"
#include "echo_upstream.h"
#include "raw_connection.h"

namespace tambex_apache_test {

using tambex_nginx_test::DictionaryText;
using tambex_nginx_test::EchoUpstream;
using tambex_nginx_test::HeaderList;
using tambex_nginx_test::RawConnection;
using tambex_nginx_test::RawResponse;

// The Host line every request carries, and the application's own header
// lines as a mobile browser sends them (the nginx tests' own).
extern const char kHost[];
extern const char kApplicationHeaders[];

class ApacheFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static void StopAndCheck(std::unique_ptr<ApacheInstance>& apache);

  // Starts apache_ with `options`, proxying to the echo upstream.
  void StartApache(ApacheOptions options = ApacheOptions());

  std::unique_ptr<RawConnection> Connect();
  RawResponse Get(RawConnection& connection, const std::string& target,
                  const std::string& lines);
  // An offer of the application's headers (and `extra`); the dictionary.
  DictionaryText Offer(RawConnection& connection,
                       const std::string& extra = "");
  static DictionaryText Dictionary(const RawResponse& response);
  // The headers the application got, from the echo's answer.
  static HeaderList Echoed(const RawResponse& response);

  std::unique_ptr<EchoUpstream> echo_;
  std::unique_ptr<ApacheInstance> apache_;
};

}  // namespace tambex_apache_test

#endif  // APACHE_TESTS_APACHE_FIXTURE_H_

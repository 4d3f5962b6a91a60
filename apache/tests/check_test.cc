// tambex-check against httpd with the module under each MPM, as an
// implementer runs it, with the reference server as the echo behind it.

#include <gtest/gtest.h>

#include <string>

#include "apache_fixture.h"
#include "contract_checks.h"

namespace tambex_apache_test {
namespace {

class CheckTest : public ApacheFixture,
                  public ::testing::WithParamInterface<const char*> {};

TEST_P(CheckTest, EveryCasePassesButHttpdsOwnMergeOfRepeatedLines) {
  ApacheOptions options;
  options.mpm = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartApache(options));

  // httpd merges repeated header lines into one for every request it
  // reads, sent in full or not, so the id listed twice of case 2.3
  // reaches the application as the one merged line the request in full
  // gives; every other case passes. The same body as the nginx suite's.
  tambex_nginx_test::ExpectCheckCases(
      TAMBEX_CHECK_BINARY, "127.0.0.1:" + std::to_string(apache_->port()),
      ApacheInstance::Wrapped() ? 60 : 10, {"2.3"});
}

INSTANTIATE_TEST_SUITE_P(Mpm, CheckTest,
                         ::testing::Values("event", "worker", "prefork"));

}  // namespace
}  // namespace tambex_apache_test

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

TEST_P(CheckTest, EveryCasePasses) {
  ApacheOptions options;
  options.mpm = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartApache(options));

  // httpd merges repeated header lines into one for every request it
  // reads, and the module hands the expanded request on the same way: case
  // 2.3 learns that from the lines sent in full and passes with it. The
  // same body as the nginx suite's.
  tambex_nginx_test::ExpectCheckCases(
      TAMBEX_CHECK_BINARY, "127.0.0.1:" + std::to_string(apache_->port()),
      ApacheInstance::Wrapped() ? 60 : 10, {});
}

INSTANTIATE_TEST_SUITE_P(Mpm, CheckTest,
                         ::testing::Values("event", "worker", "prefork"));

}  // namespace
}  // namespace tambex_apache_test

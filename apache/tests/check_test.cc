// tambex-check against httpd with the module under each MPM, as an
// implementer runs it, with the reference server as the echo behind it.

#include <gtest/gtest.h>

#include <string>

#include "apache_fixture.h"

namespace tambex_apache_test {
namespace {

class CheckTest : public ApacheFixture,
                  public ::testing::WithParamInterface<const char*> {};

TEST_P(CheckTest, EveryCasePassesButHttpdsOwnMergeOfRepeatedLines) {
  ApacheOptions options;
  options.mpm = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartApache(options));

  std::string output;
  RunCommand({TAMBEX_CHECK_BINARY, "--timeout",
              ApacheInstance::Wrapped() ? "60" : "10",
              "127.0.0.1:" + std::to_string(apache_->port())},
             &output);
  // httpd merges repeated header lines into one for every request it
  // reads, sent in full or not, so the id listed twice of case 2.3
  // reaches the application as the one merged line the request in full
  // gives; every other case passes.
  EXPECT_NE(output.find("38 passed, 1 failed, 0 skipped of 39"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("✘ 2.3 "), std::string::npos) << output;
  EXPECT_NE(output.find("(conformance), tambex-check/1.0"), std::string::npos)
      << output;
}

INSTANTIATE_TEST_SUITE_P(Mpm, CheckTest,
                         ::testing::Values("event", "worker", "prefork"));

}  // namespace
}  // namespace tambex_apache_test

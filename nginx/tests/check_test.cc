// tambex-check against nginx with the module, as an implementer runs it:
// every case of the contract passes through the module, with the
// reference server as the plain echo behind it.

#include <gtest/gtest.h>

#include <string>

#include "nginx_fixture.h"
#include "subprocess.h"

namespace tambex_nginx_test {
namespace {

using CheckTest = NginxFixture;

TEST_F(CheckTest, EveryCasePassesThroughTheModule) {
  ASSERT_NO_FATAL_FAILURE(StartNginx());

  std::string output;
  const int status = RunCommand({TAMBEX_CHECK_BINARY, "--timeout", "10",
                                 "127.0.0.1:" + std::to_string(nginx_->port())},
                                &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find(" failed, 0 skipped of "), std::string::npos) << output;
}

}  // namespace
}  // namespace tambex_nginx_test

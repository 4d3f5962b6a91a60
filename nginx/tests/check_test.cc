// tambex-check against nginx with the module, as an implementer runs it:
// every case of the contract passes through the module, with the
// reference server as the plain echo behind it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "nginx_fixture.h"

namespace tambex_nginx_test {
namespace {

using CheckTest = NginxFixture;

TEST_F(CheckTest, EveryCasePassesThroughTheModule) {
  ASSERT_NO_FATAL_FAILURE(StartNginx());

  const std::string command =
      std::string(TAMBEX_CHECK_BINARY) +
      " --timeout 10 127.0.0.1:" + std::to_string(nginx_->port());
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, n);
  int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find(" failed, 0 skipped of "), std::string::npos) << output;
}

}  // namespace
}  // namespace tambex_nginx_test

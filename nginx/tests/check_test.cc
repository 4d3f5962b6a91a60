// tambex-check against nginx with the module, as an implementer runs it:
// every case of the contract passes through the module, with the
// reference server as the plain echo behind it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

#include "echo_upstream.h"
#include "nginx_instance.h"

namespace tambex_nginx_test {
namespace {

TEST(CheckTest, EveryCasePassesThroughTheModule) {
  std::string error;
  std::unique_ptr<EchoUpstream> echo = EchoUpstream::Start(&error);
  ASSERT_TRUE(echo) << error;
  NginxOptions options;
  options.upstream_port = echo->port();
  std::unique_ptr<NginxInstance> nginx = NginxInstance::Start(options, &error);
  ASSERT_TRUE(nginx) << error;

  const std::string command =
      std::string(TAMBEX_CHECK_BINARY) +
      " --timeout 10 127.0.0.1:" + std::to_string(nginx->port());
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
  const std::string logs = nginx->Logs();
  EXPECT_EQ(nginx->Stop(), 0) << logs;
}

}  // namespace
}  // namespace tambex_nginx_test

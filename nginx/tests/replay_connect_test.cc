// tambex-replay --connect through nginx with the module, the reference
// server's echo behind it as the application: nginx drops and replaces
// the hop-by-hop headers as a proxy must, and the replay still finds every
// request arrived exactly as sent, with the figures of its run in process;
// HEAD, 304 answers and "Expect: 100-continue" arrive as well.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contract_checks.h"
#include "nginx_fixture.h"
#include "subprocess.h"

namespace tambex_nginx_test {
namespace {

// The replay's JSON report of `har`, with `--connect address` when given.
// Fails the test when it does not exit 0 or does not print JSON.
nlohmann::json Replay(const std::string& har, const std::string& address,
                      int want_status = 0) {
  std::vector<std::string> argv = {TAMBEX_REPLAY_BINARY, har, "--json"};
  if (!address.empty()) {
    argv.push_back("--connect");
    argv.push_back(address);
  }
  std::string output;
  const int status = RunCommand(argv, &output);
  EXPECT_EQ(status, want_status) << output;
  nlohmann::json report = nlohmann::json::parse(output, nullptr, false);
  EXPECT_TRUE(report.is_object()) << output;
  return report;
}

using ReplayThroughNginxTest = NginxFixture;

TEST_F(ReplayThroughNginxTest,
       EveryRequestArrivesAsSentWithTheInProcessFigures) {
  ASSERT_NO_FATAL_FAILURE(StartNginx());
  const std::string address = "127.0.0.1:" + std::to_string(nginx_->port());
  for (const char* har : {TAMBEX_REPLAY_SAMPLE, TAMBEX_REPLAY_RANGES_HAR}) {
    ExpectReplayAsInProcess(TAMBEX_REPLAY_BINARY, har, address);
  }
}

// A HEAD, a conditional GET the echo answers 304 (the echo in a header
// both times) and a POST whose body waits for nginx's 100 Continue all
// reach the application exactly as sent.
TEST_F(ReplayThroughNginxTest, HeadNotModifiedAndExpectArriveAsSent) {
  std::string error;
  echo_ = EchoUpstream::Start(&error, {"--not-modified"});
  ASSERT_TRUE(echo_) << error;
  ASSERT_NO_FATAL_FAILURE(StartNginx());
  const std::string address = "127.0.0.1:" + std::to_string(nginx_->port());
  const nlohmann::json over =
      Replay(TAMBEX_REPLAY_HEAD_304_EXPECT_HAR, address);
  if (!over.is_object()) return;
  EXPECT_EQ(over["arrived_as_sent"], true) << over.dump(1);
  EXPECT_EQ(over["totals"]["requests"], 5);
  EXPECT_EQ(over["same_as_in_process"], true) << over["difference"];
  EXPECT_EQ(over["totals"]["failed"], 0);
  EXPECT_EQ(over["totals"]["not_rebuilt"], 0);
}

}  // namespace
}  // namespace tambex_nginx_test

// tambex-replay --connect through nginx with the module, the reference
// server's echo behind it as the application: nginx drops and replaces
// the hop-by-hop headers as a proxy must, and the replay still finds every
// request arrived as sent, with the figures of its run in process.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "nginx_fixture.h"
#include "subprocess.h"

namespace tambex_nginx_test {
namespace {

// The replay's JSON report of `har`, with `--connect address` when given.
// Fails the test when it does not exit 0 or does not print JSON.
nlohmann::json Replay(const std::string& har, const std::string& address) {
  std::vector<std::string> argv = {TAMBEX_REPLAY_BINARY, har, "--json"};
  if (!address.empty()) {
    argv.push_back("--connect");
    argv.push_back(address);
  }
  std::string output;
  const int status = RunCommand(argv, &output);
  EXPECT_EQ(status, 0) << output;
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
    SCOPED_TRACE(har);
    const nlohmann::json over = Replay(har, address);
    const nlohmann::json local = Replay(har, "");
    if (!over.is_object() || !local.is_object()) continue;
    EXPECT_EQ(over["same_as_in_process"], true) << over.dump(1);
    EXPECT_EQ(over["totals"]["not_rebuilt"], 0);
    EXPECT_EQ(over["totals"]["failed"], 0);
    EXPECT_EQ(over["totals"]["reconnects"], 0);
    EXPECT_EQ(over["totals"], local["totals"]);
  }
}

}  // namespace
}  // namespace tambex_nginx_test

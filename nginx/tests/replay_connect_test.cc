// tambex-replay --connect through nginx with the module, the reference
// server's echo behind it as the application: nginx drops and replaces
// the hop-by-hop headers as a proxy must, and the replay still finds every
// request arrived as sent, with the figures of its run in process.

#include <gtest/gtest.h>

#include <string>

#include "contract_checks.h"
#include "nginx_fixture.h"

namespace tambex_nginx_test {
namespace {

using ReplayThroughNginxTest = NginxFixture;

TEST_F(ReplayThroughNginxTest,
       EveryRequestArrivesAsSentWithTheInProcessFigures) {
  ASSERT_NO_FATAL_FAILURE(StartNginx());
  const std::string address = "127.0.0.1:" + std::to_string(nginx_->port());
  for (const char* har : {TAMBEX_REPLAY_SAMPLE, TAMBEX_REPLAY_RANGES_HAR}) {
    ExpectReplayAsInProcess(TAMBEX_REPLAY_BINARY, har, address);
  }
}

}  // namespace
}  // namespace tambex_nginx_test

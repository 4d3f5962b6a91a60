// tambex-check against nginx with the module, as an implementer runs it:
// every case of the contract passes through the module, with the
// reference server as the plain echo behind it.

#include <gtest/gtest.h>

#include <string>

#include "contract_checks.h"
#include "nginx_fixture.h"

namespace tambex_nginx_test {
namespace {

using CheckTest = NginxFixture;

TEST_F(CheckTest, EveryCasePassesThroughTheModule) {
  ASSERT_NO_FATAL_FAILURE(StartNginx());

  ExpectCheckCases(TAMBEX_CHECK_BINARY,
                   "127.0.0.1:" + std::to_string(nginx_->port()), 10, {});
}

}  // namespace
}  // namespace tambex_nginx_test

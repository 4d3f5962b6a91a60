/*
 * Runs the replay and check tools as subprocesses and turns what they print into test
 * expectations. The replay check runs its tool twice, with the server's address and without one,
 * and compares the two JSON reports; the case check reads counts and failed ids from plain text.
 */
#include "contract_checks.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include <nlohmann/json.hpp>

#include "subprocess.h"

namespace tambex_nginx_test {
namespace {

// The replay's JSON report of `har`, with `--connect address` when given.
// Fails the test when it does not exit 0 or does not print JSON.
nlohmann::json Replay(const std::string& binary, const std::string& har,
                      const std::string& address) {
  std::vector<std::string> argv = {binary, har, "--json"};
  if (!address.empty()) {
    argv.push_back("--connect");
    argv.push_back(address);
  }
  std::string output;
  const int status = tambex_test::RunCommand(argv, &output);
  EXPECT_EQ(status, 0) << output;
  // With exceptions off, malformed output gives a discarded value, which fails the object check
  // below instead of throwing.
  nlohmann::json report = nlohmann::json::parse(output, nullptr, false);
  EXPECT_TRUE(report.is_object()) << output;
  return report;
}

}  // namespace

void ExpectReplayAsInProcess(const std::string& replay_binary,
                             const std::string& har,
                             const std::string& address) {
  SCOPED_TRACE(har);
  const nlohmann::json over = Replay(replay_binary, har, address);
  const nlohmann::json local = Replay(replay_binary, har, "");
  // Failures inside Replay don't end the test, and indexing a const non-object by key would throw.
  if (!over.is_object() || !local.is_object()) return;
  EXPECT_EQ(over["same_as_in_process"], true) << over.dump(1);
  EXPECT_EQ(over["totals"]["not_rebuilt"], 0);
  EXPECT_EQ(over["totals"]["failed"], 0);
  EXPECT_EQ(over["totals"]["reconnects"], 0);
  EXPECT_EQ(over["totals"], local["totals"]);
}

void ExpectCheckCases(const std::string& check_binary,
                      const std::string& address, int timeout_seconds,
                      const std::vector<std::string>& failing) {
  std::string output;
  // The exit status is not read; the printed counts and ids decide.
  tambex_test::RunCommand(
      {check_binary, "--timeout", std::to_string(timeout_seconds), address},
      &output);
  // "P passed, F failed, 0 skipped of N cases against ..."
  std::smatch counts;
  ASSERT_TRUE(std::regex_search(
      output, counts,
      std::regex("([0-9]+) passed, ([0-9]+) failed, 0 skipped of ([0-9]+)")))
      << output;
  // With two ids in `failing`, "8 passed, 2 failed, 0 skipped of 10" satisfies both checks.
  EXPECT_EQ(std::stoul(counts[2]), failing.size()) << output;
  EXPECT_EQ(std::stoul(counts[1]) + std::stoul(counts[2]),
            std::stoul(counts[3]));
  for (const std::string& id : failing) {
    // The trailing space stops an id from matching a longer one that starts with it.
    EXPECT_NE(output.find("\xe2\x9c\x98 " + id + " "), std::string::npos)
        << output;
  }
}

}  // namespace tambex_nginx_test

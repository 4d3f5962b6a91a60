// tambex-check as installed users run it: against a server that keeps
// every rule, against the same server with one rule broken at a time, and
// against the contract's page, whose numbered rules must be the cases.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "broken_server.h"

namespace tambex_check_test {
namespace {

struct CheckRun {
  int status = -1;
  std::string output;
};

CheckRun RunCheck(const std::string& arguments) {
  CheckRun run;
  const std::string command =
      std::string(TAMBEX_CHECK_BINARY) + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    run.output.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Address(const BrokenServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

std::set<std::string> ListedCases() {
  std::set<std::string> ids;
  std::istringstream lines(RunCheck("--list").output);
  for (std::string line; std::getline(lines, line);)
    ids.insert(line.substr(0, line.find(' ')));
  return ids;
}

// Every numbered rule of the contract has its case, and every case a rule.
TEST(CheckTest, ContractPageAndCasesAgree) {
  std::ifstream page(TAMBEX_CONTRACT_PAGE);
  std::stringstream text;
  text << page.rdbuf();
  const std::string contract = text.str();
  ASSERT_FALSE(contract.empty());
  std::set<std::string> numbered;
  const std::regex marker(R"(\[(\d+\.\d+)\])");
  for (auto it = std::sregex_iterator(contract.begin(), contract.end(), marker);
       it != std::sregex_iterator(); ++it)
    numbered.insert((*it)[1]);
  EXPECT_EQ(numbered, ListedCases());
  const auto& breakable = BrokenServer::Breakable();
  EXPECT_EQ(std::set<std::string>(breakable.begin(), breakable.end()),
            ListedCases());
}

// Also when the server closes the connection after a rejection, which the
// contract allows: the client's host then resends on a new one.
TEST(CheckTest, SoundServerPassesEveryCase) {
  for (const char* server_kind : {"", "close after rejection"}) {
    SCOPED_TRACE(server_kind);
    BrokenServer server(server_kind);
    ASSERT_TRUE(server.Start());
    CheckRun run = RunCheck(Address(server));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("✘"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" passed, 0 failed, 0 skipped of "),
              std::string::npos)
        << run.output;
  }
}

// For each rule, the server that breaks it fails that case and no other.
TEST(CheckTest, EachCaseFailsWhenItsRuleIsBroken) {
  for (const std::string& id : BrokenServer::Breakable()) {
    SCOPED_TRACE("broken rule " + id);
    BrokenServer server(id);
    ASSERT_TRUE(server.Start());
    CheckRun run = RunCheck("--json " + Address(server));
    EXPECT_EQ(run.status, 1);
    nlohmann::json report = nlohmann::json::parse(run.output, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.output;
    // A case that could not get past the broken rule's exchange is not
    // run, naming that rule's case.
    for (const auto& c : report["cases"]) {
      if (c["id"] == id) {
        EXPECT_EQ(c["result"], "fail") << c.dump();
      } else if (c["result"] == "not run") {
        EXPECT_EQ(c["after"], id) << c.dump();
      } else {
        EXPECT_EQ(c["result"], "pass") << c.dump();
      }
    }
  }
}

TEST(CheckTest, ServerOutsideTheProtocolGetsOneClearLine) {
  BrokenServer server("plain");
  ASSERT_TRUE(server.Start());
  CheckRun run = RunCheck(Address(server));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "✘ " + Address(server) +
                            " does not speak the protocol: an offer (x-TAMbex: "
                            "supported) was answered 200 without protocol "
                            "headers, without x-TAMbex-Dictionary\n");
}

// A server that is no echo: the cases that must see what the application
// got are skipped with their reason, the rest still decide.
TEST(CheckTest, CasesNeedingAnEchoAreSkippedOtherwise) {
  BrokenServer server("no echo");
  ASSERT_TRUE(server.Start());
  CheckRun run = RunCheck("--json " + Address(server));
  EXPECT_EQ(run.status, 3) << run.output;
  nlohmann::json report = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << run.output;
  EXPECT_FALSE(report["echo"].get<bool>());
  EXPECT_EQ(report["verdict"], "incomplete");
  std::set<std::string> skipped;
  for (const auto& c : report["cases"])
    if (c["result"] == "skip") skipped.insert(c["id"].get<std::string>());
  EXPECT_EQ(skipped, (std::set<std::string>{"1.7", "2.1", "2.3", "4.3", "6.4",
                                            "6.5", "7.2", "7.3"}));
  EXPECT_EQ(report["failed"], 0);
  // In text, the summary says so in its first word.
  run = RunCheck(Address(server));
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.output.find("- 2.1 the listed pairs replace the entries header "
                            "at its place, in the listed order: skipped: needs "
                            "an echo application"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\nincomplete: 34 passed, 0 failed, 8 skipped of "
                            "42 cases against "),
            std::string::npos)
      << run.output;
}

// --case and --group choose the cases, --junit writes them for CI.
TEST(CheckTest, SelectionAndJunit) {
  BrokenServer server("3.2");
  ASSERT_TRUE(server.Start());
  const std::string junit = ::testing::TempDir() + "/check-junit.xml";
  CheckRun run = RunCheck("--case 1.1 --group edge --junit " + junit + " " +
                          Address(server));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("✔ 1.1 "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(
                "✘ 3.2 a second offer on an active connection gets a fresh "
                "dictionary id: sent a second offer"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("8 passed, 1 failed, 0 skipped of 9 cases"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("2.1"), std::string::npos);
  std::ifstream file(junit);
  std::stringstream xml;
  xml << file.rdbuf();
  EXPECT_NE(xml.str().find("tests=\"9\" failures=\"1\""), std::string::npos)
      << xml.str();
  EXPECT_NE(
      xml.str().find("<testcase classname=\"tambex-check.edge\" name=\"3.2 "),
      std::string::npos);
  EXPECT_EQ(RunCheck("--case 9.9 " + Address(server)).status, 2);
}

}  // namespace
}  // namespace tambex_check_test

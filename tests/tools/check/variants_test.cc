// The probe across server variants: for broken servers and for servers
// that bend only what the contract leaves to them, what tambex-check must
// say and what the real client, through tambex-replay --connect, must get.
// A broken variant that the checker passes, or a legal one that it fails,
// fails the test; so does a client outcome other than the table's.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "broken_server.h"

namespace tambex_check_test {
namespace {

struct Variant {
  const char* name;
  // The test server's switch (see BrokenServer), or null for tambex-server
  // started with `flags`.
  const char* broken;
  const char* flags;
  // pass, fail or incomplete; "pass or incomplete" where the server stops
  // at random, and a case may meet a stop on every try.
  const char* verdict;
  // The cases that fail (for "fail"; empty when the server does not speak
  // the protocol at all).
  std::set<std::string> failing;
  // What the application gets from the real client, compared byte for
  // byte (names as spelled, in order): "exact" or "altered"; null when the
  // replay cannot see it (no echo). The order is the one the plug-in sends,
  // its entries header last and expanded there: a sound server gives the
  // application the headers with ids after those sent in full.
  const char* client;
};

const std::vector<Variant>& Variants() {
  // clang-format off
  static const std::vector<Variant> table = {
      // The test server on the server library.
      {"sound", "", nullptr, "pass", {}, "exact"},
      {"closes after each rejection", "close after rejection", nullptr,
       "pass", {}, "exact"},
      {"merges repeated lines of every request (as httpd does)",
       "merge repeats", nullptr, "pass", {}, "exact"},
      {"gives a name's old id to its new value (and means the new one by it)",
       "7.1", nullptr, "fail", {"7.1"}, "altered"},
      {"gives ids one answer late", "7.2", nullptr,
       "fail", {"7.2"}, "altered"},
      {"lower-cases expanded names", "7.3", nullptr,
       "fail", {"7.3"}, "altered"},
      {"expands ids in the order of their numbers", "id order", nullptr,
       "fail", {"2.1"}, "altered"},
      {"moves expanded headers to the end", "2.1", nullptr,
       "fail", {"2.1"}, "exact"},
      {"expands an id listed twice once", "2.3", nullptr,
       "fail", {"2.3"}, "exact"},
      {"loses expanded headers, echo lower-cases names", "lossy echo", nullptr,
       "fail", {"2.1", "2.3", "2.5", "6.3", "7.2"}, "altered"},
      {"an offer's dictionary with a piece that is no entry",
       "unreadable dictionary", nullptr, "fail", {"1.2"}, "exact"},
      {"stops the protocol on the answer after every offer's",
       "stop after offer", nullptr, "incomplete", {}, "exact"},
      {"never takes part", "plain", nullptr, "fail", {}, "exact"},
      {"no echo", "no echo", nullptr, "incomplete", {}, nullptr},
      // The reference server under policies the contract leaves to it.
      {"tambex-server", nullptr, "", "pass", {}, "exact"},
      {"tambex-server --policy all (Host gets ids)", nullptr, "--policy all",
       "pass", {}, "exact"},
      {"tambex-server --dictionary-id D7", nullptr, "--dictionary-id D7",
       "pass", {}, "exact"},
      {"tambex-server --max-dictionary-bytes 3000", nullptr,
       "--max-dictionary-bytes 3000", "pass", {}, "exact"},
      {"tambex-server --stop-percent 5 (random stops)", nullptr,
       "--stop-percent 5", "pass or incomplete", {}, "exact"},
  };
  // clang-format on
  return table;
}

std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, n);
  int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

// tambex-server on a free loopback port, stopped by its pid.
class ReferenceProcess {
 public:
  explicit ReferenceProcess(const std::string& flags) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      const std::string command =
          std::string(TAMBEX_SERVER_BINARY) + " --listen 127.0.0.1:0 " + flags;
      execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const std::string prefix = "listening on ";
    if (line.compare(0, prefix.size(), prefix) == 0)
      address_ = line.substr(prefix.size());
  }
  ~ReferenceProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// A browser's connection whose Accept changes from request to request and
// comes back, with a name spelled in mixed case: what a server that gets
// an id's meaning, its timing or a name's spelling wrong alters.
std::string ChangingValuesHar() {
  const std::string path = ::testing::TempDir() + "/changing_values.har";
  const char* const accepts[] = {"text/html,*/*;q=0.8",
                                 "image/avif,image/webp,*/*;q=0.8",
                                 "text/css,*/*;q=0.1"};
  const int turns[] = {0, 1, 0, 1, 2, 0, 2, 1, 0, 1, 2, 2};
  nlohmann::json entries = nlohmann::json::array();
  int i = 0;
  for (int turn : turns) {
    nlohmann::json headers =
        nlohmann::json::array({{{"name", "Host"}, {"value", "a.example"}},
                               {{"name", "User-Agent"}, {"value", "t/1"}},
                               {{"name", "Accept"}, {"value", accepts[turn]}},
                               {{"name", "x-Mixed-CASE"}, {"value", "m"}},
                               {{"name", "Accept-Language"}, {"value", "en"}}});
    char started[40];
    std::snprintf(started, sizeof(started), "2026-12-22T10:00:%02d.000Z", i);
    entries.push_back({{"startedDateTime", started},
                       {"connection", "1"},
                       {"request",
                        {{"method", "GET"},
                         {"url", "http://a.example/" + std::to_string(i++)},
                         {"httpVersion", "HTTP/1.1"},
                         {"headers", headers}}}});
  }
  FILE* file = std::fopen(path.c_str(), "w");
  const std::string text =
      nlohmann::json({{"log", {{"version", "1.2"}, {"entries", entries}}}})
          .dump();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return path;
}

TEST(VariantsTest, CheckerAndClientSayWhatTheTableSays) {
  const std::string har = ChangingValuesHar();
  for (const Variant& v : Variants()) {
    SCOPED_TRACE(v.name);
    std::unique_ptr<BrokenServer> broken;
    std::unique_ptr<ReferenceProcess> reference;
    std::string address;
    if (v.broken != nullptr) {
      broken = std::make_unique<BrokenServer>(v.broken);
      ASSERT_TRUE(broken->Start());
      address = "127.0.0.1:" + std::to_string(broken->port());
    } else {
      reference = std::make_unique<ReferenceProcess>(v.flags);
      address = reference->address();
      ASSERT_FALSE(address.empty());
    }
    int status = -1;
    const std::string output = RunCommand(
        std::string(TAMBEX_CHECK_BINARY) + " --json " + address, &status);
    const std::string verdict = v.verdict;
    const int expected_status = verdict == "pass"   ? 0
                                : verdict == "fail" ? 1
                                                    : 3;
    nlohmann::json report = nlohmann::json::parse(output, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << output;
    if (verdict == "pass or incomplete") {
      EXPECT_TRUE(status == 0 || status == 3) << output;
      EXPECT_EQ(report["skipped"], 0) << output;
      EXPECT_EQ(report["not_run"], 0) << output;
    } else {
      EXPECT_EQ(status, expected_status) << output;
    }
    if (report["speaks_protocol"].get<bool>()) {
      if (verdict != "pass or incomplete") {
        EXPECT_EQ(report["verdict"], v.verdict) << output;
      }
      std::set<std::string> failing;
      for (const auto& c : report["cases"])
        if (c["result"] == "fail") failing.insert(c["id"].get<std::string>());
      EXPECT_EQ(failing, v.failing) << output;
    } else {
      EXPECT_STREQ(v.verdict, "fail");
    }
    if (v.client == nullptr) continue;
    const std::string replay =
        RunCommand(std::string(TAMBEX_REPLAY_BINARY) + " --json --connect " +
                       address + " " + TAMBEX_REPLAY_SAMPLE + " " + har,
                   &status);
    nlohmann::json totals =
        nlohmann::json::parse(replay, nullptr, false)["totals"];
    ASSERT_TRUE(totals.is_object()) << replay;
    const bool exact = totals["not_rebuilt"] == 0 && totals["failed"] == 0;
    const std::string got = exact ? "exact" : "altered";
    EXPECT_EQ(got, v.client) << totals.dump();
  }
}

}  // namespace
}  // namespace tambex_check_test

// What the module tells an operator: tambex_status's counters, scraped as
// a Prometheus scraper reads them, against the requests a test sent; the
// reasons the documentation lists against those the module knows; the log
// level of each kind of rejection.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nginx_fixture.h"
#include "tambex_server/tambex_server.h"

namespace tambex_nginx_test {
namespace {

// The status location as docs/nginx.md shows it.
const char kStatusLocation[] =
    "        location = /tambex_status {\n"
    "            tambex_status;\n"
    "            allow 127.0.0.1;\n"
    "            deny all;\n"
    "        }\n";

// A scrape: each sample line's "name{labels}" and its value.
using Samples = std::map<std::string, long long>;

// Reads the exposition format: comment lines are "# HELP" or "# TYPE",
// every other line is a sample.
bool ParseSamples(const std::string& text, Samples* samples,
                  std::string* error) {
  std::istringstream lines(text);
  const std::regex sample(R"(([a-z_]+(\{[a-z]+="[a-z_ ]+"\})?) ([0-9]+))");
  const std::regex comment(R"(# (HELP|TYPE) [a-z_]+ .+)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, comment)) continue;
    if (!std::regex_match(line, match, sample)) {
      *error = "not a sample: \"" + line + "\"";
      return false;
    }
    (*samples)[match[1]] = std::stoll(match[3]);
  }
  return true;
}

// "tambex_rejected_requests_total{reason="<reason>"}"
std::string Rejected(const std::string& reason) {
  return "tambex_rejected_requests_total{reason=\"" + reason + "\"}";
}

// The reasons docs/nginx.md lists for $tambex_reason, with their levels:
// its table rows "| `reason` | level | ... |".
std::map<std::string, std::string> DocumentedReasons() {
  std::ifstream page(TAMBEX_NGINX_DOC);
  const std::regex row(R"(\| `([a-z_ ]+)` \| (info|warn) \|.*)");
  std::map<std::string, std::string> reasons;
  for (std::string line; std::getline(page, line);) {
    std::smatch match;
    if (std::regex_match(line, match, row)) reasons[match[1]] = match[2];
  }
  return reasons;
}

// What the module's budget reserves for a state under the default policy:
// the library's worst case, and the module's cache of parsed names (32
// slots of names up to 64 bytes: 5,136 bytes on a 64-bit build).
std::size_t StateReserve() {
  tambex_server_policy* policy = tambex_server_policy_new();
  const std::size_t reserve = tambex_server_policy_state_reserve(policy);
  tambex_server_policy_free(policy);
  return reserve + 5136;
}

// The lines of `log` that hold `text`, each reduced to its level.
std::vector<std::string> LevelsOf(const std::string& log,
                                  const std::string& text) {
  std::vector<std::string> levels;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch level;
    if (line.find(text) != std::string::npos &&
        std::regex_search(line, level, std::regex(R"(\[(\w+)\])"))) {
      levels.push_back(level[1]);
    }
  }
  return levels;
}

class StatusTest : public NginxFixture {
 protected:
  // nginx with the status location beside the test's own.
  void StartNginx(NginxOptions options) {
    options.locations += kStatusLocation;
    NginxFixture::StartNginx(options);
  }

  // Counts the protocol header bytes each answer carries.
  void Answered(const RawResponse& response) override {
    for (const auto& header : response.headers) {
      if (header.first.rfind("x-TAMbex", 0) == 0) {
        answer_bytes_ += header.first.size() + header.second.size() + 4;
      }
    }
  }

  DictionaryText Offer(RawConnection& connection) {
    return Dictionary(Get(connection, "/", kOfferLines));
  }

  // Scrapes tambex_status on a connection of its own, as a scraper does.
  Samples Scrape() {
    std::unique_ptr<RawConnection> scraper = Connect();
    Samples samples;
    if (!scraper) return samples;
    RawResponse response;
    std::string error;
    EXPECT_TRUE(scraper->Get("/tambex_status", kHost, &response, &error))
        << error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Value("Content-Type"), "text/plain; version=0.0.4");
    EXPECT_TRUE(ParseSamples(response.body, &samples, &error)) << error << "\n"
                                                               << response.body;
    return samples;
  }

  long long answer_bytes_ = 0;
};

// The counters of both workers add up to what the clients sent, and go on
// from where they were after a reload.
TEST_F(StatusTest, CountsWhatClientsSentAcrossWorkersAndReloads) {
  NginxOptions options;
  options.master_process = true;
  options.worker_processes = 2;
  ASSERT_NO_FATAL_FAILURE(StartNginx(options));

  Samples fresh = Scrape();
  EXPECT_EQ(fresh["tambex_connections_total"], 0);
  EXPECT_EQ(fresh["tambex_connections_with_state"], 0);

  // An offer, a compressed request of five ids, an unknown id.
  std::unique_ptr<RawConnection> compressing = Connect();
  DictionaryText dictionary = Offer(*compressing);
  const std::string entries = dictionary.EntriesLine(kApplicationNames);
  EXPECT_EQ(Get(*compressing, "/", kHost + entries).status, 200);
  RawResponse unknown = Get(
      *compressing, "/",
      kHost + ("x-TAMbex-Entries: 999, " + dictionary.dictionary_id + "\r\n"));
  EXPECT_EQ(unknown.status, 400);

  // Entries on a connection that never offered.
  std::unique_ptr<RawConnection> stateless = Connect();
  EXPECT_EQ(Get(*stateless, "/",
                kHost + std::string("x-TAMbex-Entries: 0, "
                                    "ABCDEFGH\r\n"))
                .status,
            400);

  // The client's stop.
  std::unique_ptr<RawConnection> stopping = Connect();
  DictionaryText other = Offer(*stopping);
  EXPECT_EQ(Get(*stopping, "/",
                kHost + ("x-TAMbex-Stop: " + other.dictionary_id + "\r\n"))
                .status,
            200);

  // Pipelined offers: the module stops the protocol.
  std::unique_ptr<RawConnection> pipelining = Connect();
  const std::string offer = "GET / HTTP/1.1\r\n" + kOfferLines + "\r\n";
  ASSERT_TRUE(pipelining->Send(offer + offer));
  for (int i = 0; i < 2; ++i) {
    RawResponse response;
    std::string error;
    ASSERT_TRUE(pipelining->Read(&response, &error)) << error;
    Answered(response);
  }

  const Samples expected = {
      {"tambex_connections_total", 3},
      {"tambex_offers_answered_total", 3},
      {"tambex_compressed_requests_total", 1},
      {"tambex_expanded_ids_total", 5},
      {"tambex_expanded_header_bytes_total",
       static_cast<long long>(std::string(kApplicationHeaders).size())},
      {"tambex_entries_header_bytes_total",
       static_cast<long long>(entries.size())},
      {"tambex_answer_header_bytes_total", answer_bytes_},
      {"tambex_stops_total{by=\"client\"}", 1},
      {"tambex_stops_total{by=\"server\"}", 1},
      {Rejected("unknown id"), 1},
      {Rejected("entries without state"), 1},
  };
  Samples samples = Scrape();
  for (const auto& sample : expected) {
    EXPECT_EQ(samples[sample.first], sample.second) << sample.first;
  }
  // Four connections hold state; the scraper's holds none.
  EXPECT_EQ(samples["tambex_connections_with_state"], 4);
  long long rejected = 0;
  for (const auto& sample : samples) {
    if (sample.first.rfind("tambex_rejected_requests_total", 0) == 0) {
      rejected += sample.second;
    }
  }
  EXPECT_EQ(rejected, 2);

  std::string error;
  ASSERT_TRUE(nginx_->Reload(&error)) << error;
  std::unique_ptr<RawConnection> after = Connect();
  Offer(*after);
  Samples reloaded = Scrape();
  for (const auto& sample : expected) {
    const std::string& name = sample.first;
    long long more = name == "tambex_connections_total" ||
                             name == "tambex_offers_answered_total"
                         ? 1
                     : name == "tambex_answer_header_bytes_total"
                         ? answer_bytes_ - sample.second
                         : 0;
    EXPECT_EQ(reloaded[name], sample.second + more) << name;
  }
}

// An offer the worker's budget has no room for is answered without a
// dictionary, and the operator sees it: counted under "worker memory" and
// logged at info, like every other refusal.
TEST_F(StatusTest, BudgetRefusalsAreCountedAndLogged) {
  NginxOptions options;
  options.http_directives = "tambex_worker_memory 1k;\n";
  ASSERT_NO_FATAL_FAILURE(StartNginx(options));
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<RawConnection> connection = Connect();
    ASSERT_TRUE(connection);
    RawResponse answer = Get(*connection, "/", kOfferLines);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.Values("x-TAMbex-Dictionary").empty());
  }
  Samples samples = Scrape();
  EXPECT_EQ(samples[Rejected("worker memory")], 3);
  EXPECT_EQ(samples["tambex_offers_answered_total"], 0);
  EXPECT_EQ(LevelsOf(nginx_->Logs(), "(worker memory)"),
            (std::vector<std::string>{"info", "info", "info"}));
}

// The worker's budget admits an offer only while it has room for what the
// state may come to hold in its worst shape (many smallest pairs), not
// just for the dictionary bound: with room for two and a half such states,
// two of five offers get a dictionary, and both can then be filled with
// two-byte names without passing the budget. Each refused offer is counted
// under "worker memory" and logged at info like every other refusal, and
// the gauge counts the two states held, not the five connections.
TEST_F(StatusTest, BudgetRefusalsAreCountedLoggedAndReserveTheWorstCase) {
  NginxOptions options;
  options.http_directives =
      "tambex_worker_memory " + std::to_string(StateReserve() * 5 / 2) + ";\n";
  options.server_directives =
      "tambex on;\n"
      "add_header X-Reason $tambex_reason always;\n";
  ASSERT_NO_FATAL_FAILURE(StartNginx(options));

  std::vector<std::unique_ptr<RawConnection>> connections;
  std::vector<DictionaryText> admitted;
  std::vector<RawConnection*> holding;
  for (int i = 0; i < 5; ++i) {
    connections.push_back(Connect());
    ASSERT_TRUE(connections.back());
    RawResponse answer = Get(*connections.back(), "/", kOfferLines);
    EXPECT_EQ(answer.status, 200);
    if (answer.Values("x-TAMbex-Dictionary").empty()) {
      EXPECT_EQ(answer.Value("X-Reason"), "worker memory");
    } else {
      admitted.push_back(Dictionary(answer));
      holding.push_back(connections.back().get());
    }
  }
  EXPECT_EQ(admitted.size(), 2u);

  // 150 new two-byte names a request, one-byte values: 35 bytes a pair as
  // the client counts them, the most pairs the bound holds.
  for (std::size_t k = 0; k < holding.size(); ++k) {
    int name = 0;
    for (int round = 0; round < 3; ++round) {
      std::string lines = kHost;
      for (int i = 0; i < 150; ++i, ++name) {
        lines += std::string(1, static_cast<char>('a' + name / 26)) +
                 static_cast<char>('a' + name % 26) + ": v\r\n";
      }
      lines += "x-TAMbex-Entries: " + admitted[k].dictionary_id + "\r\n";
      RawResponse answer = Get(*holding[k], "/", lines);
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.Value("X-Reason"), "");
      EXPECT_EQ(answer.Values("x-TAMbex-Dictionary").size(), 1u) << round;
    }
  }

  Samples samples = Scrape();
  EXPECT_EQ(samples[Rejected("worker memory")], 3);
  EXPECT_EQ(samples["tambex_connections_with_state"], 2);
  EXPECT_EQ(samples["tambex_offers_answered_total"], 2);
  EXPECT_EQ(LevelsOf(nginx_->Logs(), "(worker memory)"),
            (std::vector<std::string>{"info", "info", "info"}));
}

// The gauge of states drops what a worker that died held: the worker the
// master starts in its place takes over its slot, while the counters go
// on.
TEST_F(StatusTest, GaugeDropsWhatADeadWorkerHeld) {
  if (NginxInstance::Wrapped()) GTEST_SKIP() << "kills a worker";
  NginxOptions options;
  options.master_process = true;
  options.locations += "        location = /pid { return 200 $pid; }\n";
  ASSERT_NO_FATAL_FAILURE(StartNginx(options));

  std::vector<std::unique_ptr<RawConnection>> connections;
  for (int i = 0; i < 3; ++i) {
    connections.push_back(Connect());
    ASSERT_TRUE(connections.back());
    EXPECT_FALSE(Offer(*connections.back()).dictionary_id.empty());
  }
  Samples before = Scrape();
  EXPECT_EQ(before["tambex_connections_with_state"], 3);

  auto worker = [&]() {
    std::unique_ptr<RawConnection> asking = Connect();
    return asking ? Get(*asking, "/pid", kHost).body : std::string();
  };
  const std::string dead = worker();
  ASSERT_FALSE(dead.empty());
  ASSERT_EQ(kill(std::stoi(dead), SIGKILL), 0);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string next;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    next = worker();
  } while ((next.empty() || next == dead) &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_FALSE(next.empty());
  ASSERT_NE(next, dead);

  Samples after = Scrape();
  EXPECT_EQ(after["tambex_connections_with_state"], 0);
  EXPECT_EQ(after["tambex_connections_total"], 3);
  EXPECT_EQ(after["tambex_offers_answered_total"], 3);
  connections.clear();

  // The master's alert about the killed worker is this test's own doing;
  // the fixture's check of the log would take it for a fault.
  EXPECT_EQ(nginx_->Stop(), 0);
  const std::string logs = nginx_->Logs();
  EXPECT_EQ(LevelsOf(logs, "[alert]").size(), 1u) << logs;
  EXPECT_EQ(LevelsOf(logs, "[crit]").size(), 0u) << logs;
  nginx_.reset();
}

// docs/nginx.md lists every reason the module and the server library give,
// and no other: the status page shows the module's table of them, which
// nginx only loads when it names every reason of the library's.
TEST_F(StatusTest, DocumentedReasonsAreTheModulesReasons) {
  ASSERT_NO_FATAL_FAILURE(StartNginx(NginxOptions()));
  std::set<std::string> known;
  const std::string prefix = "tambex_rejected_requests_total{reason=\"";
  for (const auto& sample : Scrape()) {
    if (sample.first.rfind(prefix, 0) == 0) {
      known.insert(sample.first.substr(
          prefix.size(), sample.first.size() - prefix.size() - 2));
    }
  }
  std::set<std::string> documented;
  for (const auto& reason : DocumentedReasons()) {
    documented.insert(reason.first);
  }
  EXPECT_GE(known.size(), 16u);
  EXPECT_EQ(documented, known);
}

// The error log's level says who should act: a connection without state
// (after a reload or a closed connection) at info; a wrong dictionary id,
// a name in full beside its id or a shared hop at warn, one warn line a
// minute per reason, the rest at info. A connection's memory line goes to
// its own server block's log.
TEST_F(StatusTest, LogLevelsSayWhoShouldAct) {
  const std::map<std::string, std::string> documented = DocumentedReasons();
  NginxOptions options;
  options.server_directives = "tambex on;\nerror_log logs/server.log debug;\n";
  ASSERT_NO_FATAL_FAILURE(StartNginx(options));
  struct Case {
    const char* reason;
    std::string (*lines)(const DictionaryText&);
  };
  const Case cases[] = {
      {"entries without state",
       [](const DictionaryText&) {
         return std::string("x-TAMbex-Entries: 0, ABCDEFGH\r\n");
       }},
      {"unknown dictionary id",
       [](const DictionaryText&) {
         return std::string("x-TAMbex-Entries: 0, QQQQ9999\r\n");
       }},
      {"name sent in full and as id",
       [](const DictionaryText& d) {
         return "Accept: */*\r\n" + d.EntriesLine({"Accept"});
       }},
      {"through a proxy",
       [](const DictionaryText& d) {
         return d.EntriesLine({"Accept"}) + "Via: 1.1 balancer\r\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ASSERT_EQ(documented.count(c.reason), 1u);
    for (int round = 0; round < 2; ++round) {
      std::unique_ptr<RawConnection> connection = Connect();
      DictionaryText dictionary;
      if (std::string(c.reason) != "entries without state") {
        dictionary = Offer(*connection);
      }
      EXPECT_EQ(Get(*connection, "/", kHost + c.lines(dictionary)).status, 400);
    }
  }
  std::unique_ptr<RawConnection> closing = Connect();
  Offer(*closing);
  closing.reset();

  // The connection's memory line is written once nginx has closed it.
  const std::string server_log = nginx_->prefix() + "/logs/server.log";
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadFile(server_log).find("tambex connection state: ") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string log = ReadFile(server_log);
  EXPECT_NE(log.find("tambex connection state: "), std::string::npos);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string line =
        "rejected a compressed request (" + std::string(c.reason) + ")";
    std::vector<std::string> levels;
    std::istringstream lines(log);
    for (std::string text; std::getline(lines, text);) {
      if (text.find(line) == std::string::npos) continue;
      std::smatch level;
      ASSERT_TRUE(std::regex_search(text, level, std::regex(R"(\[(\w+)\])")));
      levels.push_back(level[1]);
    }
    const std::string expected = documented.at(c.reason);
    // A second line within the minute goes to info.
    EXPECT_EQ(levels, (std::vector<std::string>{expected, "info"}));
  }
}

}  // namespace
}  // namespace tambex_nginx_test

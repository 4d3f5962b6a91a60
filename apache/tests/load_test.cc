// What threaded and forking httpd do with many clients at once: under the
// event and worker MPMs a keep-alive connection's requests may run on
// different threads, under prefork each child serves its own connections;
// the counters of the status page are summed over them all and kept across
// graceful restarts. Then the replay over sockets through httpd.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apache_fixture.h"
#include "contract_checks.h"

namespace tambex_apache_test {
namespace {

const std::vector<std::string> kNames = {"User-Agent", "Accept", "Referer",
                                         "Cookie", "Accept-Language"};

// The value of the status page's line `metric` (with its labels).
long long Metric(const std::string& page, const std::string& metric) {
  const std::string key = "\n" + metric + " ";
  const std::size_t at = page.find(key);
  if (at == std::string::npos) return -1;
  return std::atoll(page.c_str() + at + key.size());
}

class LoadTest : public ApacheFixture,
                 public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Status() {
    std::unique_ptr<RawConnection> connection = Connect();
    if (!connection) return "";
    const RawResponse response =
        Get(*connection, "/tambex_status", std::string(kHost));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Value("Content-Type"), "text/plain; version=0.0.4");
    return "\n" + response.body;
  }

  // `clients` connections at once, each an offer and `requests`
  // compressed requests, every one of which must reach the application
  // as the client's own headers; the failures, counted.
  int Clients(int clients, int requests) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        std::string error;
        std::unique_ptr<RawConnection> connection =
            RawConnection::Connect(apache_->port(), &error);
        if (!connection) {
          ++failures;
          return;
        }
        const std::string mine = "X-Client: " + std::to_string(i) + "\r\n";
        RawResponse response;
        if (!connection->Get("/",
                             std::string(kHost) + "x-TAMbex: supported\r\n" +
                                 kApplicationHeaders + mine,
                             &response, &error)) {
          ++failures;
          return;
        }
        DictionaryText dictionary;
        if (!DictionaryText::Parse(response.Value("x-TAMbex-Dictionary"),
                                   &dictionary)) {
          ++failures;
          return;
        }
        std::vector<std::string> names = kNames;
        names.push_back("X-Client");
        const std::string expected =
            std::string(kHost) + kApplicationHeaders + mine;
        for (int n = 0; n < requests; ++n) {
          HeaderList echoed;
          std::string lines;
          if (!connection->Get(
                  "/", std::string(kHost) + dictionary.EntriesLine(names),
                  &response, &error) ||
              !EchoUpstream::EchoedHeaders(response.body, &echoed)) {
            ++failures;
            return;
          }
          for (const auto& h : echoed) {
            if (h.first != "Connection") {
              lines += h.first + ": " + h.second + "\r\n";
            }
          }
          if (lines != expected) ++failures;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    return failures;
  }
};

TEST_P(LoadTest, ManyClientsAtOnceAcrossGracefulRestarts) {
  ApacheOptions options;
  options.mpm = GetParam();
  if (options.mpm == "prefork") {
    options.main_directives = "StartServers 4\nMinSpareServers 4\n";
  }
  ASSERT_NO_FATAL_FAILURE(StartApache(options));
  const int clients = options.mpm == "prefork" ? 8 : 24, requests = 10;

  EXPECT_EQ(Clients(clients, requests), 0);
  std::string status = Status();
  EXPECT_EQ(Metric(status, "tambex_connections_total"), clients) << status;
  EXPECT_EQ(Metric(status, "tambex_offers_answered_total"), clients);
  EXPECT_EQ(Metric(status, "tambex_compressed_requests_total"),
            clients * requests);
  EXPECT_EQ(Metric(status, "tambex_expanded_ids_total"),
            clients * requests * 6);

  std::string error;
  ASSERT_TRUE(apache_->GracefulRestart(&error)) << error;
  EXPECT_EQ(Clients(clients, requests), 0);
  status = Status();
  EXPECT_EQ(Metric(status, "tambex_connections_total"), 2 * clients) << status;
  EXPECT_EQ(Metric(status, "tambex_compressed_requests_total"),
            2 * clients * requests);
  EXPECT_EQ(
      Metric(status, "tambex_rejected_requests_total{reason=\"unknown id\"}"),
      0);
}

INSTANTIATE_TEST_SUITE_P(Mpm, LoadTest,
                         ::testing::Values("event", "worker", "prefork"));

using ReplayThroughApacheTest = ApacheFixture;

// The same body as the nginx suite's ReplayThroughNginxTest.
TEST_F(ReplayThroughApacheTest,
       EveryRequestArrivesAsSentWithTheInProcessFigures) {
  ASSERT_NO_FATAL_FAILURE(StartApache());
  const std::string address = "127.0.0.1:" + std::to_string(apache_->port());
  for (const char* har : {TAMBEX_REPLAY_SAMPLE, TAMBEX_REPLAY_RANGES_HAR}) {
    tambex_nginx_test::ExpectReplayAsInProcess(TAMBEX_REPLAY_BINARY, har,
                                               address);
  }
}

}  // namespace
}  // namespace tambex_apache_test

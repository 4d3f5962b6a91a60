// The C interface's thread contract: connections are made from one policy on
// several threads while other threads change its settings. Each connection
// must work under one whole set of settings that never changes under it.
// Run under ThreadSanitizer too (see CMakeLists.txt), where any data race
// between a setter and tambex_server_conn_new() fails the test.

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tambex_server/tambex_server.h"

namespace {

tambex_server_header H(const char* name, const char* value) {
  return tambex_server_header{name, std::strlen(name), value,
                              std::strlen(value)};
}

// The dictionary id a fresh connection announces to an offer, after one
// compressed request that lists the offer's id; "" when something failed.
std::string Converse(const tambex_server_policy* policy) {
  tambex_server_conn* conn = tambex_server_conn_new(policy, 0);
  if (conn == nullptr) return "";
  const tambex_server_header offer[] = {H("x-TAMbex", "supported"),
                                        H("Accept", "*/*")};
  std::string id;
  tambex_server_header answer;
  if (tambex_server_decode(conn, offer, 2) == TAMBEX_SERVER_OFFER &&
      tambex_server_encode(conn, &answer) == 1) {
    const std::string value(answer.value, answer.value_len);
    id = value.substr(value.rfind(' ') + 1);
    const std::string entries = "0, " + id;
    const tambex_server_header compressed[] = {
        H("x-TAMbex-Entries", entries.c_str())};
    if (tambex_server_decode(conn, compressed, 1) != TAMBEX_SERVER_COMPRESSED ||
        tambex_server_decoded_count(conn) != 1) {
      id = "";
    }
  }
  tambex_server_conn_free(conn);
  return id;
}

TEST(ServerCApiThreadsTest, ConnectionsBesideSettingsKeepWholeSettings) {
  tambex_server_policy* policy = tambex_server_policy_new();
  ASSERT_EQ(tambex_server_policy_dictionary_id(policy, "D7", 2), 0);
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};

  // Two setters at once: each call either takes effect or is refused.
  auto change = [&](int seed) {
    const char* ids[] = {"D7", "Q9"};
    for (int i = 0; i < 400; ++i) {
      const int results[] = {
          tambex_server_policy_dictionary_id(policy, ids[(i + seed) % 2], 2),
          tambex_server_policy_max_dictionary(policy, 1000 + i),
          tambex_server_policy_max_head(policy, 100 + i, 10000),
          tambex_server_policy_never_id(policy, i % 2 ? "X-A" : "X-B", 3)};
      for (int result : results) {
        EXPECT_TRUE(result == 0 || result == -1);
        if (result != 0) refused.fetch_add(1);
      }
    }
  };
  std::vector<std::string> bad;
  std::atomic<int> conversations{0};
  auto converse = [&] {
    std::vector<std::string> mine;
    while (!done.load()) {
      const std::string id = Converse(policy);
      if (id != "D7" && id != "Q9") mine.push_back(id);
      conversations.fetch_add(1);
    }
    EXPECT_TRUE(mine.empty()) << mine.size() << " conversations went wrong";
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back(converse);
  std::thread first(change, 0), second(change, 1);
  first.join();
  second.join();
  done = true;
  for (std::thread& t : threads) t.join();
  EXPECT_GT(conversations.load(), 0);
  // Settings made from one thread are never refused.
  const int before = refused.load();
  change(0);
  EXPECT_EQ(refused.load(), before);
  tambex_server_policy_free(policy);
}

}  // namespace

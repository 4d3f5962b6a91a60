// The reference server: its JSON, its echo of the application's request
// behind the protocol, the faults a test injects into a connection, the
// plain echo, long lines, slow clients, and the tool's command line.

#include "reference_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "echo_json.h"
#include "gtest/gtest.h"
#include "host_stand_in/platform_control.h"
#include "http_connection.h"
#include "nlohmann/json.hpp"
#include "plugin_loader.h"
#include "subprocess.h"
#include "test_environment.h"

namespace {

using tambex_test::ConnectLoopback;
using tambex_test::Subprocess;
using tambex_tools::ConnectionControl;
using tambex_tools::Exchange;
using tambex_tools::HttpConnection;
using tambex_tools::ReferenceServer;
using tambex_tools::Request;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

TEST(EchoJsonTest, EscapesWhatJsonMustAndKeepsUtf8) {
  struct Case {
    std::string bytes;
    std::string json;
  } cases[] = {
      {"plain text", "\"plain text\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {std::string("\t\r\n\x01\x1f\x7f", 6), "\"\\t\\r\\n\\u0001\\u001f\x7f\""},
      {std::string("nul\0", 4), "\"nul\\u0000\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Not UTF-8: each byte as its Latin-1 character.
      {"\xff\x80", "\"\\u00ff\\u0080\""},
      {"\xc3", "\"\\u00c3\""},                                   // cut short
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},                        // overlong
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},             // surrogate
      {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // > U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(tambex_tools::JsonString(c.bytes), c.json);
    EXPECT_FALSE(nlohmann::json::parse(c.json, nullptr, false).is_discarded());
  }
  EXPECT_EQ(tambex_tools::SeenJson({{"a", 1}, {"b\"", 2}}),
            "{\"a\": 1, \"b\\\"\": 2}\n");
}

// A reference server on a free loopback port and a client of it through the
// plug-in.
class ReferenceServerTest : public ::testing::Test {
 protected:
  void StartServer(tambex_tools::ReferenceServerOptions options,
                   ReferenceServer::RequestHook hook = nullptr) {
    server_ = std::make_unique<ReferenceServer>(std::move(options));
    std::string error;
    ASSERT_TRUE(server_->Bind("127.0.0.1", 0, &error)) << error;
    if (hook) server_->set_request_hook(std::move(hook));
    server_->Start();
    host_stand_in::UnsetProperty("net.http.tambex");
    plugin_ = tambex_tools::PluginLoader::Load(
        tambex_tools::DefaultPluginPath(), &error);
    ASSERT_NE(plugin_, nullptr) << error;
    connection_ = std::make_unique<HttpConnection>(
        plugin_->manager(), "127.0.0.1", server_->port());
  }

  Exchange Send(const Request& request) {
    Exchange exchange;
    std::string error;
    EXPECT_TRUE(connection_->Send(request, &exchange, &error)) << error;
    return exchange;
  }

  static HeaderList EchoedHeaders(const Exchange& exchange) {
    HeaderList headers;
    nlohmann::json echo = nlohmann::json::parse(exchange.body, nullptr, false);
    if (echo.is_discarded() || !echo.contains("headers")) return headers;
    for (const auto& pair : echo["headers"])
      headers.emplace_back(pair[0].get<std::string>(),
                           pair[1].get<std::string>());
    return headers;
  }

  static HeaderList Sorted(HeaderList headers) {
    std::sort(headers.begin(), headers.end());
    return headers;
  }

  static Request PageRequest(const std::string& test_id) {
    Request request;
    request.target = "/page?x=%41";
    request.headers = {{"Host", "example.com"},
                       {"user-agent", "Agent/1.0 (test)"},
                       {"Accept", "text/html"},
                       {"Cookie", "a=b%3Dc; d=e"},
                       {"X-Tambex-Test-Id", test_id}};
    return request;
  }

  // Destroyed in this order: the client, the plug-in, the server.
  std::unique_ptr<ReferenceServer> server_;
  std::unique_ptr<tambex_tools::PluginLoader> plugin_;
  std::unique_ptr<HttpConnection> connection_;
};

TEST_F(ReferenceServerTest, EchoesTheApplicationsRequestBehindTheProtocol) {
  StartServer({});
  Exchange offer = Send(PageRequest("1"));
  EXPECT_EQ(offer.host_status, 1);
  EXPECT_GT(offer.response_protocol_bytes, 0u);
  // As sent, in order, percent escapes untouched; the offer's own header
  // gone and its Cache-Control there.
  EXPECT_EQ(EchoedHeaders(offer),
            (HeaderList{{"Host", "example.com"},
                        {"user-agent", "Agent/1.0 (test)"},
                        {"Accept", "text/html"},
                        {"Cookie", "a=b%3Dc; d=e"},
                        {"X-Tambex-Test-Id", "1"},
                        {"Cache-Control", "no-cache"}}));
  // The answer carries a dictionary id: no shared cache may store it.
  EXPECT_FALSE(offer.dictionary.empty());
  EXPECT_EQ(offer.response.GetValue("Cache-Control"), "private");
  nlohmann::json echo = nlohmann::json::parse(offer.body);
  EXPECT_EQ(echo["method"], "GET");
  EXPECT_EQ(echo["target"], "/page?x=%41");
  EXPECT_EQ(echo["body_bytes"], 0);

  Request post = PageRequest("2");
  post.method = "POST";
  post.headers.SetHeader("Content-Type", "application/x-www-form-urlencoded");
  post.body = "q=" + std::string(20000, 'z');  // httplib alone refuses > 8 KiB
  Exchange compressed = Send(post);
  EXPECT_NE(compressed.first_wire_head.find("x-TAMbex-Entries: "),
            std::string::npos);
  EXPECT_FALSE(compressed.resent);
  HeaderList expected(post.headers.headers().size());
  std::transform(post.headers.headers().begin(), post.headers.headers().end(),
                 expected.begin(),
                 [](const net::HttpRequestHeaders::Header& h) {
                   return std::make_pair(h.name, h.value);
                 });
  expected.emplace_back("Content-Length", "20002");
  EXPECT_EQ(Sorted(EchoedHeaders(compressed)), Sorted(expected));
  EXPECT_EQ(nlohmann::json::parse(compressed.body)["body_bytes"], 20002);

  EXPECT_EQ(server_->Seen(), (std::map<std::string, int>{{"1", 1}, {"2", 1}}));
  tambex_tools::ReferenceServerCounters counters = server_->counters();
  EXPECT_EQ(counters.offers, 1u);
  EXPECT_EQ(counters.compressed, 1u);
}

TEST_F(ReferenceServerTest, EachFaultLeavesTheRequestDeliveredOnce) {
  enum Fault { kForget, kStop, kChangeDictionary, kDrop };
  struct Case {
    const char* what;
    Fault fault;
    bool resent;           // the request after the fault
    bool next_reconnects;  // the one after opens a new connection (and
                           // offers again); otherwise it goes out plain
  } cases[] = {
      {"state forgotten", kForget, true, false},
      {"server stop", kStop, false, false},
      {"new dictionary id", kChangeDictionary, true, false},
      {"idle connection dropped", kDrop, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> armed{false};
    StartServer({}, [&](uint16_t, ConnectionControl& control) {
      if (!armed) return;
      armed = false;
      switch (c.fault) {
        case kForget:
          control.ForgetState();
          break;
        case kStop:
          control.Stop();
          break;
        case kChangeDictionary:
          control.ChangeDictionary();
          break;
        case kDrop:
          control.DropAfterResponse();
          break;
      }
    });
    Send(PageRequest("a"));  // the offer
    armed = true;            // requests are sequential: no race on the flag
    Exchange hit = Send(PageRequest("b"));
    EXPECT_EQ(hit.resent, c.resent);
    EXPECT_EQ(hit.status_code, 200);
    EXPECT_EQ(hit.host_status, c.resent ? 2 : 1);
    Exchange next = Send(PageRequest("c"));
    EXPECT_EQ(next.reconnected, c.next_reconnects);
    EXPECT_EQ(next.first_wire_head.find("x-TAMbex") != std::string::npos,
              c.next_reconnects);
    EXPECT_EQ(server_->Seen(),
              (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}}));
    connection_.reset();
    plugin_.reset();
    server_.reset();
  }
}

TEST_F(ReferenceServerTest, PlainEchoSpeaksNoProtocol) {
  tambex_tools::ReferenceServerOptions options;
  options.plain = true;
  StartServer(options);
  Exchange offer = Send(PageRequest("1"));
  EXPECT_EQ(offer.response_protocol_bytes, 0u);
  HeaderList echoed = EchoedHeaders(offer);
  EXPECT_NE(std::find(echoed.begin(), echoed.end(),
                      std::make_pair(std::string("x-TAMbex"),
                                     std::string("supported"))),
            echoed.end());
  // The offer was not answered: the client runs plain from then on.
  Exchange plain = Send(PageRequest("2"));
  EXPECT_EQ(plain.first_wire_head.find("x-TAMbex"), std::string::npos);
  EXPECT_EQ(server_->counters().offers, 0u);
}

// The tambex-server tool started with `flags` on a free loopback port, and
// the port it announced; null when it did not start. The process is
// killed when the result goes, so a failing assertion leaves none behind.
std::unique_ptr<Subprocess> StartTool(std::vector<std::string> flags,
                                      uint16_t* port) {
  std::vector<std::string> argv = {TAMBEX_SERVER_TOOL, "--listen",
                                   "127.0.0.1:0"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  std::string error;
  std::unique_ptr<Subprocess> tool = Subprocess::Start(argv, true, "", &error);
  EXPECT_NE(tool, nullptr) << error;
  if (tool == nullptr) return nullptr;
  std::string line;
  const char kListening[] = "listening on 127.0.0.1:";
  if (!tool->ReadLine(&line, 10000) || line.rfind(kListening, 0) != 0) {
    ADD_FAILURE() << "the tool said: " << line;
    return nullptr;
  }
  *port = static_cast<uint16_t>(std::stoi(line.substr(sizeof kListening - 1)));
  return tool;
}

// The tool as a separate process, and the plug-in the tests talk to it
// through.
class ReferenceServerToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_stand_in::UnsetProperty("net.http.tambex");
    plugin = tambex_tools::PluginLoader::Load(tambex_tools::DefaultPluginPath(),
                                              &error);
    ASSERT_NE(plugin, nullptr) << error;
  }

  std::string error;
  std::unique_ptr<tambex_tools::PluginLoader> plugin;
};

TEST_F(ReferenceServerToolTest, PrintsItsAddressAndStopsOnSigterm) {
  uint16_t port = 0;
  std::unique_ptr<Subprocess> tool = StartTool({}, &port);
  ASSERT_NE(tool, nullptr);
  {
    HttpConnection connection(plugin->manager(), "127.0.0.1", port);
    Request request;
    request.target = "/_tambex/seen";
    request.headers.SetHeader("Host", "127.0.0.1");
    Exchange exchange;
    ASSERT_TRUE(connection.Send(request, &exchange, &error)) << error;
    EXPECT_EQ(exchange.body, "{}\n");
    EXPECT_EQ(exchange.host_status, 1);
  }
  EXPECT_EQ(tool->Stop(SIGTERM, 10000), 0);
}

TEST_F(ReferenceServerToolTest, PolicyAllStaysWithinTheClientsBound) {
  uint16_t port = 0;
  std::unique_ptr<Subprocess> tool = StartTool({"--policy", "all"}, &port);
  ASSERT_NE(tool, nullptr);
  {
    // 20 values of 1,000 bytes: 20 * (6 + 1000 + 32) = 20,760 bytes of
    // pairs, of which 15 fit the client's 16,384 (with Host's 15 + 9 + 32).
    Request request;
    request.headers.SetHeader("Host", "127.0.0.1");
    for (int i = 0; i < 20; ++i) {
      request.headers.SetHeader(
          "x-h-" + std::string(i < 10 ? "0" : "") + std::to_string(i),
          std::string(1000, static_cast<char>('a' + i)));
    }
    HttpConnection connection(plugin->manager(), "127.0.0.1", port);
    Exchange exchange;
    ASSERT_TRUE(connection.Send(request, &exchange, &error)) << error;
    const std::size_t ids = static_cast<std::size_t>(std::count(
        exchange.dictionary.begin(), exchange.dictionary.end(), '='));
    EXPECT_GT(ids, 0u) << exchange.dictionary;
    EXPECT_LE(ids, 16u) << exchange.dictionary;  // Host and 15 values
  }
  EXPECT_EQ(tool->Stop(SIGTERM, 10000), 0);
}

TEST_F(ReferenceServerTest, LongLinesReachTheApplicationWhole) {
  // Longer than the HTTP library's own limits for a request line and a
  // header line (8,192 bytes each).
  StartServer({});
  Request request;
  request.target = "/beacon?d=" + std::string(18000, 'b');
  request.headers = {{"Host", "example.com"},
                     {"Cookie", "sid=" + std::string(9000, 'c')},
                     {"Accept", "*/*"}};
  Exchange exchange = Send(request);
  EXPECT_EQ(exchange.status_code, 200);
  nlohmann::json echo = nlohmann::json::parse(exchange.body, nullptr, false);
  ASSERT_FALSE(echo.is_discarded()) << exchange.body.substr(0, 200);
  EXPECT_EQ(echo["target"], request.target);
  const HeaderList echoed = EchoedHeaders(exchange);
  EXPECT_TRUE(echoed == (HeaderList{{"Host", "example.com"},
                                    {"Cookie", "sid=" + std::string(9000, 'c')},
                                    {"Accept", "*/*"},
                                    {"Cache-Control", "no-cache"}}))
      << echoed.size() << " headers";
}

TEST_F(ReferenceServerTest, SlowHeadsCannotHoldEveryThread) {
  // Two threads, and two clients that send a head a byte every 100 ms:
  // each byte comes well within the read timeout, so only the head timeout
  // ends them, and meanwhile a third client is served.
  tambex_tools::ReferenceServerOptions options;
  options.threads = 2;
  options.head_timeout_seconds = 1;
  StartServer(options);
  std::atomic<int> closed{0};
  std::vector<std::thread> slow;
  for (int i = 0; i < 2; ++i) {
    slow.emplace_back([this, &closed] {
      const int fd = ConnectLoopback(server_->port());
      if (fd < 0) return;
      const std::string head =
          "GET / HTTP/1.1\r\nHost: a\r\nX-Slow: " + std::string(100, 's');
      bool cut_off = false;
      for (char c : head) {  // 12 s in all, unless the server hangs up
        if (send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
          cut_off = true;
          break;
        }
        pollfd p{fd, POLLIN, 0};
        char byte;
        if (poll(&p, 1, 100) > 0 && recv(fd, &byte, 1, 0) <= 0) {
          cut_off = true;
          break;
        }
      }
      if (cut_off) ++closed;
      close(fd);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Exchange served = Send(PageRequest("1"));
  EXPECT_EQ(served.status_code, 200);
  for (std::thread& thread : slow) thread.join();
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(server_->Seen(), (std::map<std::string, int>{{"1", 1}}));
}

// A compressed request may expand into as large a head as the server reads
// in full: twenty copies of a 4,000-byte line with an id (80 KB) are served
// at the first attempt.
TEST_F(ReferenceServerTest, ExpansionsUpToTheServersHeadAreServed) {
  StartServer({});
  Request request;
  const std::string value(4000, 'v');
  request.headers = {{"Host", "example.com"}, {"X-Repeated", value}};
  Send(request);
  for (int copy = 1; copy < 20; ++copy) {
    request.headers.AppendHeader("X-Repeated", value);
  }
  const Exchange compressed = Send(request);
  EXPECT_EQ(compressed.status_code, 200);
  EXPECT_FALSE(compressed.resent);
  EXPECT_EQ(EchoedHeaders(compressed).size(), 21u);
  EXPECT_EQ(server_->counters().rejected, 0u);
}

// Reads from `fd` until `done(received)` holds or the server closes; false
// when neither happened within `ms` (a bound on a failure, not a timing).
template <typename Done>
bool ReadUntil(int fd, int ms, std::string* received, Done done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buffer[4096];
  while (!done(*received)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    received->append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Sends a GET on `fd` and reads its answer's status line: the status code,
// or 0 when no answer came within 5 s.
int Get(int fd) {
  const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return 0;
  }
  std::string answer;
  // The echo's body ends with a line break; one answer fits the buffer.
  ReadUntil(fd, 5000, &answer, [](const std::string& text) {
    const std::size_t head_end = text.find("\r\n\r\n");
    return head_end != std::string::npos && text.back() == '\n' &&
           text.size() > head_end + 4;
  });
  if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::atoi(answer.c_str() + 9);
}

// Whether the server closes `fd` within 5 s.
bool ClosedByTheServer(int fd) {
  std::string ignored;
  return ReadUntil(fd, 5000, &ignored,
                   [](const std::string&) { return false; });
}

// As many kept-alive idle connections as the server has threads, and more
// that never sent a byte: a new client is still served at once.
TEST_F(ReferenceServerTest, IdleConnectionsLeaveTheThreadsToNewClients) {
  tambex_tools::ReferenceServerOptions options;
  options.threads = 2;
  StartServer(options);
  std::vector<int> idle;
  for (int i = 0; i < 2; ++i) {
    idle.push_back(ConnectLoopback(server_->port()));
    EXPECT_EQ(Get(idle.back()), 200);
  }
  for (int i = 0; i < 2; ++i) idle.push_back(ConnectLoopback(server_->port()));
  const int fresh = ConnectLoopback(server_->port());
  EXPECT_EQ(Get(fresh), 200);
  // The kept-alive ones are still served too.
  EXPECT_EQ(Get(idle[0]), 200);
  close(fresh);
  for (int fd : idle) close(fd);
}

// The head timeout runs from a connection's accept: a client that sends no
// head, or a byte of one, is closed once it is up, and meanwhile holds no
// thread.
TEST_F(ReferenceServerTest, HeadTimeoutRunsFromTheAccept) {
  tambex_tools::ReferenceServerOptions options;
  options.threads = 1;
  options.head_timeout_seconds = 1;
  StartServer(options);
  const int silent = ConnectLoopback(server_->port());
  const int started = ConnectLoopback(server_->port());
  ASSERT_EQ(send(started, "G", 1, MSG_NOSIGNAL), 1);
  const int client = ConnectLoopback(server_->port());
  EXPECT_EQ(Get(client), 200);
  EXPECT_TRUE(ClosedByTheServer(silent));
  EXPECT_TRUE(ClosedByTheServer(started));
  close(silent);
  close(started);
  close(client);
}

// The echo answers every request in full with 200, whatever its
// conditional, range or expectation headers ask; the application sees them.
TEST_F(ReferenceServerTest, EchoAnswersInFullWhateverTheRequestAsks) {
  StartServer({});
  const HeaderList cases[] = {
      {{"Range", "bytes=0-3"}},
      {{"range", "bytes=-5, 10-"}},
      {{"Range", "bytes=0-3"}, {"If-Range", "\"v1\""}},
      {{"If-None-Match", "*"}},
      {{"If-Match", "\"nothing\""}},
      {{"If-Modified-Since", "Sun, 06 Nov 2044 08:49:37 GMT"}},
      {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}},
      {{"Expect", "100-continue"}},
      {{"Expect", "something-else"}},
  };
  int n = 0;
  for (const HeaderList& extra : cases) {
    SCOPED_TRACE(extra[0].first + ": " + extra[0].second);
    Request request = PageRequest(std::to_string(++n));
    if (extra[0].first == "Expect") {
      request.method = "POST";
      request.body = "{\"a\": 1}";
    }
    for (const auto& header : extra) {
      request.headers.SetHeader(header.first, header.second);
    }
    const Exchange exchange = Send(request);
    EXPECT_EQ(exchange.status_code, 200);
    const HeaderList echoed = EchoedHeaders(exchange);
    for (const auto& header : extra) {
      EXPECT_NE(std::find(echoed.begin(), echoed.end(), header), echoed.end())
          << exchange.body.substr(0, 300);
    }
  }
}

// With --not-modified a conditional GET or HEAD is answered 304; an answer
// without a body (a 304, or any answer to HEAD) carries the echo in a
// header, every other answer in its body.
TEST_F(ReferenceServerTest, AnswersWithoutABodyCarryTheEchoInAHeader) {
  tambex_tools::ReferenceServerOptions options;
  options.not_modified = true;
  StartServer(options);
  struct Case {
    const char* method;
    const char* conditional;  // a header, or null
    int status;
    bool in_header;
  };
  const Case cases[] = {
      {"GET", nullptr, 200, false},
      {"GET", "If-None-Match", 304, true},
      {"GET", "If-Modified-Since", 304, true},
      {"HEAD", nullptr, 200, true},
      {"HEAD", "If-None-Match", 304, true},
      {"POST", "If-None-Match", 200, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " +
                 (c.conditional ? c.conditional : ""));
    Request request = PageRequest(std::to_string(++n));
    request.method = c.method;
    if (request.method == "POST") request.body = "{}";
    if (c.conditional) request.headers.SetHeader(c.conditional, "\"v1\"");
    const Exchange exchange = Send(request);
    EXPECT_EQ(exchange.status_code, c.status);
    std::string carried;
    for (const auto& line : exchange.response.lines()) {
      if (line.name == "X-Echo-Request") carried = line.value;
    }
    EXPECT_EQ(!carried.empty(), c.in_header);
    EXPECT_EQ(exchange.body.empty(), c.in_header);
    if (c.in_header) {
      EXPECT_EQ(carried.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij"
                                          "klmnopqrstuvwxyz0123456789+/="),
                std::string::npos);
    }
  }
}

}  // namespace

// The real client through a real nginx: the plug-in (libtambex.so) loaded
// as a host loads it, driving keep-alive connections with the bundled page
// load, while the upstream echo reports what the application received.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "differential.h"
#include "echo_upstream.h"
#include "header_text.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/platform_control.h"
#include "http_connection.h"
#include "nginx_instance.h"
#include "page_load_file.h"
#include "plugin_loader.h"
#include "tcp_relay.h"

namespace tambex_nginx_test {
namespace {

using tambex_tools::Exchange;
using tambex_tools::HttpConnection;
using tambex_tools::PluginLoader;
using tambex_tools::Request;

using tambex_harness::LowerName;

bool IsOffer(const Exchange& exchange) {
  return exchange.wire_head.find("\r\nx-TAMbex: supported\r\n") !=
         std::string::npos;
}

bool IsCompressed(const Exchange& exchange) {
  return exchange.wire_head.find("\r\nx-TAMbex-Entries: ") != std::string::npos;
}

// Headers as "name: value" lines, names in lower case, sorted: the client
// puts the entries header last, so the expanded headers reach the
// application after the others. Connection is hop-by-hop (nginx keeps its
// own to the upstream), and the Cache-Control the client adds to an offer
// is the protocol's, not the application's.
std::vector<std::string> Comparable(const HeaderList& headers, bool offer) {
  std::vector<std::string> lines;
  for (const auto& header : headers) {
    std::string name = LowerName(header.first);
    if (name == "connection" || (offer && name == "cache-control")) continue;
    lines.push_back(name + ": " + header.second);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

HeaderList Listed(const net::HttpRequestHeaders& headers) {
  HeaderList list;
  for (const auto& header : headers.headers()) {
    list.emplace_back(header.name, header.value);
  }
  return list;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_stand_in::UnsetProperty("net.http.tambex");
    std::string error;
    plugin_ = PluginLoader::Load(tambex_tools::DefaultPluginPath(), &error);
    ASSERT_TRUE(plugin_) << error;
    echo_ = EchoUpstream::Start(&error);
    ASSERT_TRUE(echo_) << error;
    page_ = ReadPageLoad();
    ASSERT_FALSE(page_.empty());
  }

  void TearDown() override {
    for (auto& nginx : nginx_) {
      if (!nginx) continue;
      int status = nginx->Stop();
      EXPECT_EQ(status, 0) << nginx->Logs();
      std::string logs = nginx->Logs();
      for (const char* bad : {"[alert]", "[crit]", "[emerg]", "exited on"}) {
        EXPECT_EQ(logs.find(bad), std::string::npos) << logs;
      }
    }
  }

  NginxInstance* StartNginx(NginxOptions options = NginxOptions()) {
    options.upstream_port = echo_->port();
    std::string error;
    nginx_.push_back(NginxInstance::Start(options, &error));
    EXPECT_TRUE(nginx_.back()) << error;
    return nginx_.back().get();
  }

  // The page's request `i` with a test id, to be sent as `target`.
  Request PageRequest(std::size_t i, const std::string& test_id) const {
    Request request;
    request.target = "/page/" + std::to_string(i % page_.size());
    request.headers = page_[i % page_.size()];
    if (!test_id.empty())
      request.headers.SetHeader("X-Tambex-Test-Id", test_id);
    return request;
  }

  // Sends `request` and checks that it came back 200 with the upstream
  // having seen exactly the application's headers.
  void SendAndCheck(HttpConnection& connection, const Request& request,
                    Exchange* exchange) {
    std::string error;
    ASSERT_TRUE(connection.Send(request, exchange, &error)) << error;
    ASSERT_EQ(exchange->status_code, 200) << exchange->body;
    HeaderList echoed;
    ASSERT_TRUE(EchoUpstream::EchoedHeaders(exchange->body, &echoed))
        << exchange->body;
    EXPECT_EQ(Comparable(echoed, IsOffer(*exchange)),
              Comparable(Listed(request.headers), IsOffer(*exchange)))
        << exchange->wire_head;
  }

  std::map<std::string, int> Seen() {
    std::map<std::string, int> seen;
    std::string error;
    EXPECT_TRUE(echo_->Seen(&seen, &error)) << error;
    return seen;
  }

  std::unique_ptr<PluginLoader> plugin_;
  std::unique_ptr<EchoUpstream> echo_;
  std::vector<std::unique_ptr<NginxInstance>> nginx_;
  std::vector<net::HttpRequestHeaders> page_;
};

// Three page loads on each of two interleaved keep-alive connections: every
// request reaches the application once and in full, and all but the first
// go compressed.
TEST_F(ClientTest, KeepAliveConnectionsCarryTheApplicationsHeaders) {
  NginxInstance* nginx = StartNginx();
  ASSERT_TRUE(nginx);
  HttpConnection first(plugin_->manager(), "127.0.0.1", nginx->port());
  HttpConnection second(plugin_->manager(), "127.0.0.1", nginx->port());
  std::size_t compressed = 0, sent = 0;
  for (std::size_t i = 0; i < 3 * page_.size(); ++i) {
    for (HttpConnection* connection : {&first, &second}) {
      SCOPED_TRACE(i);
      Exchange exchange;
      SendAndCheck(*connection,
                   PageRequest(i, "keep-alive " + std::to_string(sent++)),
                   &exchange);
      EXPECT_FALSE(exchange.resent);
      compressed += IsCompressed(exchange);
    }
  }
  EXPECT_EQ(first.connections_opened(), 1u);
  EXPECT_EQ(second.connections_opened(), 1u);
  EXPECT_EQ(compressed, sent - 2);
  std::map<std::string, int> seen = Seen();
  for (std::size_t i = 0; i < sent; ++i) {
    EXPECT_EQ(seen["keep-alive " + std::to_string(i)], 1) << i;
  }
}

// Header lines whose values have ids, repeated: the module expands them
// (the compressed request lists each id once per copy) rather than refusing
// the request and having it sent again in full, up to a head as large as
// nginx's buffers take (here 80 KB of header lines in 4 x 64 KiB).
TEST_F(ClientTest, RepeatedLinesWithIdsAreExpanded) {
  const struct {
    const char* label;
    const char* directives;
    std::string value;
    int copies;
  } cases[] = {
      {"three copies", "", "one value", 3},
      {"twenty copies of 4,000 bytes", "large_client_header_buffers 4 64k;\n",
       std::string(4000, 'v'), 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NginxOptions options;
    options.server_directives += c.directives;
    NginxInstance* nginx = StartNginx(options);
    ASSERT_TRUE(nginx);
    HttpConnection connection(plugin_->manager(), "127.0.0.1", nginx->port());
    Request request;
    request.headers = {{"Host", "127.0.0.1"},
                       {"X-Repeated", c.value},
                       {"X-Tambex-Test-Id", c.label}};
    Exchange offer;
    SendAndCheck(connection, request, &offer);
    for (int copy = 1; copy < c.copies; ++copy) {
      request.headers.AppendHeader("X-Repeated", c.value);
      request.headers.AppendHeader("X-Tambex-Test-Id", c.label);
    }
    Exchange compressed;
    SendAndCheck(connection, request, &compressed);
    EXPECT_FALSE(compressed.resent) << compressed.wire_head.substr(0, 300);
    EXPECT_TRUE(IsCompressed(compressed))
        << compressed.wire_head.substr(0, 300);
  }
}

// The bundled page load through nginx on a new connection: request header
// bytes on the wire against the same requests without the protocol, with
// the protocol's response headers counted against the saving.
TEST_F(ClientTest, PageLoadSavesHeaderBytes) {
  NginxInstance* nginx = StartNginx();
  ASSERT_TRUE(nginx);
  HttpConnection connection(plugin_->manager(), "127.0.0.1", nginx->port());
  std::size_t plain = 0, wire = 0, responses = 0;
  for (std::size_t i = 0; i < page_.size(); ++i) {
    Request request = PageRequest(i, "");
    Exchange exchange;
    SendAndCheck(connection, request, &exchange);
    plain += ("GET " + request.target + " HTTP/1.1\r\n").size() +
             request.headers.WireSize() + 2;
    wire += exchange.wire_head.size();
    responses += exchange.response_protocol_bytes;
  }
  std::cout << "page load through nginx: " << page_.size() << " requests, "
            << plain << " header bytes plain, " << wire
            << " with the protocol, " << responses
            << " bytes of protocol response headers; saved "
            << (plain - wire - responses) << " bytes ("
            << 100 * (plain - wire - responses) / plain << "%)\n";
  // The page, the client and the module's default policy fix every byte
  // (the drawn dictionary id has a fixed length): a change to any of them
  // shows here, and so does a figure in the docs that needs updating.
  EXPECT_EQ(plain, 7344u);
  EXPECT_EQ(wire, 2963u);
  EXPECT_EQ(responses, 677u);
  EXPECT_LT(wire + responses, plain);
}

// nginx restarts behind a relay that keeps the client's connection: the
// next compressed request meets an nginx without the connection's state,
// is answered 400 with the stop, and the client sends it again in full on
// the same connection, where it reaches the application once.
TEST_F(ClientTest, ResendsInFullAfterNginxRestarts) {
  NginxInstance* before = StartNginx();
  ASSERT_TRUE(before);
  std::string error;
  std::unique_ptr<TcpRelay> relay = TcpRelay::Start(before->port(), &error);
  ASSERT_TRUE(relay) << error;
  HttpConnection connection(plugin_->manager(), "127.0.0.1", relay->port());
  Exchange exchange;
  for (std::size_t i = 0; i < 3; ++i) {
    SendAndCheck(connection, PageRequest(i, "before " + std::to_string(i)),
                 &exchange);
  }
  ASSERT_TRUE(IsCompressed(exchange));

  NginxInstance* after = StartNginx();
  ASSERT_TRUE(after);
  relay->SwitchBackend(after->port());
  EXPECT_EQ(nginx_.front()->Stop(), 0) << nginx_.front()->Logs();
  nginx_.front().reset();

  SendAndCheck(connection, PageRequest(3, "resent"), &exchange);
  EXPECT_TRUE(exchange.resent);
  EXPECT_EQ(exchange.host_status, 2);
  EXPECT_FALSE(IsCompressed(exchange));
  SendAndCheck(connection, PageRequest(4, "after"), &exchange);
  EXPECT_FALSE(IsCompressed(exchange));
  EXPECT_EQ(connection.connections_opened(), 1u);

  std::map<std::string, int> seen = Seen();
  EXPECT_EQ(seen["resent"], 1);
  EXPECT_EQ(seen["after"], 1);
}

// The differential run through nginx as one process (so that the run
// under valgrind covers it): random requests, bodies among them, on
// connections the client sometimes closes.
TEST_F(ClientTest, NothingLostOrAltered) {
  NginxInstance* nginx = StartNginx();
  ASSERT_TRUE(nginx);
  tambex_tools::DifferentialOptions run;
  run.port = nginx->port();
  run.requests = 400;
  run.connections = 4;
  run.ignored_headers = {"Connection"};
  tambex_tools::DifferentialReport report =
      tambex_tools::RunDifferential(plugin_->manager(), run);
  std::cout << report.Summary() << "\n";
  for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
  EXPECT_EQ(report.failure_count, 0u);
  EXPECT_GT(report.compressed, run.requests / 2);
  EXPECT_GT(report.bodies, 0u);
}

// The differential run through nginx, with `nginx -s reload` halfway: the
// old worker closes the kept-alive connections, the client moves to new
// ones, and every request still reaches the application exactly once and
// unchanged.
TEST_F(ClientTest, NothingLostAcrossReload) {
  NginxOptions options;
  options.master_process = true;
  NginxInstance* nginx = StartNginx(options);
  ASSERT_TRUE(nginx);
  tambex_tools::DifferentialOptions run;
  run.port = nginx->port();
  run.requests = 800;
  run.connections = 6;
  // nginx keeps its own connection to the upstream.
  run.ignored_headers = {"Connection"};
  run.between_requests = [&](const tambex_tools::DifferentialSlot& slot) {
    if (slot.index != run.requests / 2) return;
    std::string error;
    EXPECT_TRUE(nginx->Reload(&error)) << error;
  };
  tambex_tools::DifferentialReport report =
      tambex_tools::RunDifferential(plugin_->manager(), run);
  std::cout << report.Summary() << "\n";
  for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
  EXPECT_EQ(report.failure_count, 0u);
  EXPECT_EQ(report.requests, run.requests);
  EXPECT_GT(report.compressed, 0u);
  EXPECT_GT(report.reconnects, 0u);
}

}  // namespace
}  // namespace tambex_nginx_test

// The resend on kSendLastRequestAgain end to end, as docs/host-contract.md
// tells a host to do it: the real plug-in, loaded as a host loads it, the
// socket client as the host, and the reference server with a fault put on
// one request. Every request reaches the server's application as the
// application made it, or fails where the page says it must; and the
// resend the page warns against, the plug-in's rewritten container sent
// again, loses the request.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "host_stand_in/client_socket.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "host_stand_in/platform_control.h"
#include "http_connection.h"
#include "nlohmann/json.hpp"
#include "plugin_loader.h"
#include "reference_server.h"
#include "test_environment.h"

namespace {

using net::ITamBexManager;
using tambex_tools::ConnectionControl;
using tambex_tools::Exchange;
using tambex_tools::HttpConnection;
using tambex_tools::ReferenceServer;
using tambex_tools::Request;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class Fault { kNone, kForgetState, kRenameDictionary };

// A reference server whose next request meets `fault`, and the plug-in.
class ResendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ReferenceServer>(
        tambex_tools::ReferenceServerOptions{});
    std::string error;
    ASSERT_TRUE(server_->Bind("127.0.0.1", 0, &error)) << error;
    server_->set_request_hook([this](uint16_t, ConnectionControl& control) {
      switch (fault_.exchange(Fault::kNone)) {
        case Fault::kForgetState:  // as after a restart: a 400 and the stop
          control.ForgetState();
          break;
        case Fault::kRenameDictionary:  // a 200 under another dictionary id
          control.RenameDictionaryInAnswer();
          break;
        case Fault::kNone:
          break;
      }
    });
    server_->Start();
    host_stand_in::UnsetProperty("net.http.tambex");
    plugin_ = tambex_tools::PluginLoader::Load(
        tambex_tools::DefaultPluginPath(), &error);
    ASSERT_NE(plugin_, nullptr) << error;
  }
  void TearDown() override {
    plugin_.reset();
    server_.reset();
    host_stand_in::ResetProperty("net.http.tambex");
  }

  static Request AppRequest(const std::string& method, const std::string& id) {
    Request request;
    request.method = method;
    request.target = "/form";
    request.headers = {{"Host", "example.com"},
                       {"User-Agent", "Agent/1.0 (test)"},
                       {"Cookie", "session=0123456789abcdef"},
                       {"X-Tambex-Test-Id", id}};
    if (method == "POST") request.body = "q=1";
    return request;
  }

  // The headers the application's echo says it received.
  static HeaderList Echoed(const std::string& body) {
    HeaderList headers;
    nlohmann::json echo = nlohmann::json::parse(body, nullptr, false);
    if (echo.is_discarded() || !echo.contains("headers")) return headers;
    for (const auto& pair : echo["headers"]) {
      headers.emplace_back(pair[0].get<std::string>(),
                           pair[1].get<std::string>());
    }
    return headers;
  }

  static HeaderList AsMade(const Request& request) {
    HeaderList headers;
    for (const auto& header : request.headers.headers()) {
      headers.emplace_back(header.name, header.value);
    }
    if (!request.body.empty()) {
      headers.emplace_back("Content-Length",
                           std::to_string(request.body.size()));
    }
    return headers;
  }

  std::atomic<Fault> fault_{Fault::kNone};
  std::unique_ptr<ReferenceServer> server_;
  std::unique_ptr<tambex_tools::PluginLoader> plugin_;
};

TEST_F(ResendTest, TheHostResendsAsThePageSays) {
  struct Case {
    const char* what;
    Fault fault;
    const char* method;
    int first_code;           // the answer that came with status 2
    bool resent;              // sent again; else the request failed
    int seen;                 // times the server's application received it
    bool client_stop;         // the resend told the server the client stopped
    bool client_stop_unsent;  // so the next request does
  } cases[] = {
      // The server could not expand the request and did not serve it.
      {"400 and the stop, GET", Fault::kForgetState, "GET", 400, true, 1, false,
       false},
      {"400 and the stop, POST", Fault::kForgetState, "POST", 400, true, 1,
       false, false},
      // The server served it, and its answer names another dictionary: the
      // plug-in distrusts what the server expanded. Sent again in full only
      // when sending it twice is harmless.
      {"200 under another id, GET", Fault::kRenameDictionary, "GET", 200, true,
       2, true, false},
      {"200 under another id, POST", Fault::kRenameDictionary, "POST", 200,
       false, 1, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = std::to_string(n++);
    HttpConnection connection(plugin_->manager(), "127.0.0.1", server_->port());
    Exchange exchange;
    std::string error;
    ASSERT_TRUE(
        connection.Send(AppRequest("GET", id + "-offer"), &exchange, &error))
        << error;
    ASSERT_FALSE(exchange.dictionary.empty());

    const Request request = AppRequest(c.method, id);
    fault_ = c.fault;
    bool sent = connection.Send(request, &exchange, &error);
    EXPECT_EQ(exchange.host_status, ITamBexManager::kSendLastRequestAgain);
    EXPECT_NE(exchange.first_wire_head.find("x-TAMbex-Entries: "),
              std::string::npos);
    EXPECT_EQ(sent, c.resent) << error;
    EXPECT_EQ(exchange.resent, c.resent);
    EXPECT_EQ(exchange.refused_resend, !c.resent);
    EXPECT_EQ(server_->Seen()[id], c.seen);
    if (c.resent) {
      // The answer delivered is the resend's: to the application's own
      // headers, sent in full on the same connection.
      EXPECT_EQ(exchange.status_code, 200);
      EXPECT_EQ(Echoed(exchange.body), AsMade(request));
      EXPECT_EQ(exchange.wire_head.find("x-TAMbex-Entries"), std::string::npos);
      EXPECT_EQ(exchange.wire_head.find("x-TAMbex-Stop: ") != std::string::npos,
                c.client_stop);
      EXPECT_EQ(connection.connections_opened(), 1u);
    } else {
      EXPECT_EQ(exchange.status_code, c.first_code);
      EXPECT_NE(error.find("not sent twice"), std::string::npos) << error;
    }
    // Either way the connection has left the protocol: the next request
    // goes out in full and arrives as made. It carries the client's stop
    // when the resend that would have carried it did not go out.
    const Request next = AppRequest("GET", id + "-next");
    ASSERT_TRUE(connection.Send(next, &exchange, &error)) << error;
    EXPECT_EQ(exchange.host_status, ITamBexManager::kHandled);
    EXPECT_EQ(exchange.first_wire_head.find("x-TAMbex-Entries"),
              std::string::npos);
    EXPECT_EQ(
        exchange.first_wire_head.find("x-TAMbex-Stop: ") != std::string::npos,
        c.client_stop_unsent);
    EXPECT_EQ(Echoed(exchange.body), AsMade(next));
  }
}

// One HTTP/1.1 exchange on a raw socket: `head` out, the answer's status
// and header lines back (its body, framed by Content-Length, read and
// dropped).
net::HttpResponseHeaders RawExchange(int fd, const std::string& head) {
  EXPECT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(head.size()));
  std::string in;
  std::size_t end;
  char chunk[4096];
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return net::HttpResponseHeaders(0);
    in.append(chunk, static_cast<std::size_t>(got));
  }
  net::HttpResponseHeaders response(std::atoi(in.c_str() + 9));
  std::size_t length = 0;
  for (std::size_t at = in.find("\r\n") + 2; at < end;) {
    std::size_t eol = in.find("\r\n", at);
    std::string line = in.substr(at, eol - at);
    std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
    response.AddHeader(name, value);
    if (name == "Content-Length") length = std::stoul(value);
    at = eol + 2;
  }
  std::size_t have = in.size() - end - 4;
  while (have < length) {
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  return response;
}

std::string Head(const net::HttpRequestHeaders& headers) {
  return "GET /form HTTP/1.1\r\n" + headers.ToString() + "\r\n";
}

// What the page warns against: sending again the container that the
// plug-in rewrote. It still carries the ids in place of User-Agent and
// Cookie, on a connection that has left the protocol; the server cannot
// expand it and rejects it again, the plug-in passes that answer on as
// handled, stop header and all, and the application's request is lost.
TEST_F(ResendTest, ResendingTheRewrittenContainerLosesTheRequest) {
  ITamBexManager* manager = plugin_->manager();
  const int fd = tambex_test::ConnectLoopback(server_->port());
  ASSERT_GE(fd, 0);
  net::ClientSocket socket;
  manager->OpenTamBexConnection(&socket);

  net::HttpRequestHeaders offer = AppRequest("GET", "offer").headers;
  manager->CompressRequestHeaders(offer, &socket);
  net::HttpResponseHeaders answer = RawExchange(fd, Head(offer));
  ASSERT_EQ(manager->DecompressResponseHeaders(&answer, &socket),
            ITamBexManager::kHandled);

  fault_ = Fault::kForgetState;
  net::HttpRequestHeaders wire = AppRequest("GET", "lost").headers;
  manager->CompressRequestHeaders(wire, &socket);
  ASSERT_TRUE(wire.HasHeader("x-TAMbex-Entries"));
  answer = RawExchange(fd, Head(wire));
  EXPECT_EQ(answer.status_code(), 400);
  ASSERT_EQ(manager->DecompressResponseHeaders(&answer, &socket),
            ITamBexManager::kSendLastRequestAgain);

  // The wrong resend: the same container, through the manager again as
  // every request goes.
  manager->CompressRequestHeaders(wire, &socket);
  EXPECT_TRUE(wire.HasHeader("x-TAMbex-Entries"));
  EXPECT_FALSE(wire.HasHeader("User-Agent"));
  answer = RawExchange(fd, Head(wire));
  EXPECT_EQ(answer.status_code(), 400);
  EXPECT_EQ(manager->DecompressResponseHeaders(&answer, &socket),
            ITamBexManager::kHandled);
  EXPECT_TRUE(answer.HasHeader("x-TAMbex-Stop"));
  EXPECT_EQ(server_->Seen().count("lost"), 0u);

  manager->StopTamBexConnection(&socket);
  close(fd);
}

}  // namespace

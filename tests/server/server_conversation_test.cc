// The server library against the real client: the plug-in's manager
// compresses each request on the stand-in host, the server side decodes it,
// and the server's answer goes back through the manager. Every request must
// reach the application as the application sent it, and requests after the
// first must shrink.

#include <memory>
#include <string>
#include <vector>

#include "cooperating_server.h"
#include "gtest/gtest.h"
#include "header_text.h"
#include "host_stand_in/client_socket.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "net/tambex/i_tambex_manager.h"
#include "net/tambex/tambex_plugin.h"
#include "tambex_server/server_connection.h"

namespace {

using tambex_harness::ComparableLines;
using tambex_harness::SameName;
using tambex_server::Header;
using tambex_server::Headers;
using tambex_server::Policy;
using tambex_server::RequestKind;
using tambex_server::ServerConnection;
using tambex_test::ToServerHeaders;

// A request's lines as the application compares them (names without regard
// to case, the client may reorder headers), the offer's Cache-Control, which
// is the protocol's, left out.
std::vector<std::string> Lines(const Headers& headers,
                               bool skip_cache_control) {
  Headers application;
  for (const Header& header : headers) {
    if (skip_cache_control && SameName(header.name, "Cache-Control")) continue;
    application.push_back(header);
  }
  return ComparableLines(application);
}

// One client connection and the server's end of it.
class ServerConversationTest : public ::testing::Test {
 protected:
  ServerConversationTest()
      : manager_(createTAMBexManager()),
        server_(std::make_unique<ServerConnection>(policy_)) {
    manager_->OpenTamBexConnection(&socket_);
  }
  ~ServerConversationTest() override {
    manager_->StopTamBexConnection(&socket_);
  }

  // What one application request did.
  struct Result {
    RequestKind kind;        // of the last attempt
    std::size_t wire_bytes;  // request header bytes of the first attempt
    int attempts;
  };

  // Sends the application's `request` as a host would, resending on status
  // 2, and checks that the application receives it exactly once, intact.
  // `socket` is the client's connection; null for socket_.
  Result Send(const net::HttpRequestHeaders& request,
              net::ClientSocket* socket = nullptr) {
    if (socket == nullptr) socket = &socket_;
    Result result{RequestKind::kPlain, 0, 0};
    int status = 2;
    int served = 0;
    while (status == 2 && result.attempts < 3) {
      ++result.attempts;
      net::HttpRequestHeaders wire = request;
      manager_->CompressRequestHeaders(wire, socket);
      if (result.attempts == 1) result.wire_bytes = wire.WireSize();

      Headers received = ToServerHeaders(wire);
      result.kind = server_->DecodeRequest(received);
      net::HttpResponseHeaders response(200, {{"Content-Type", "text/html"}});
      if (result.kind == RequestKind::kRejected) {
        Header stop = ServerConnection::RejectionHeader();
        response = net::HttpResponseHeaders(400, {{stop.name, stop.value}});
      } else {
        ++served;
        EXPECT_EQ(Lines(received, result.kind == RequestKind::kOffer),
                  Lines(ToServerHeaders(request),
                        result.kind == RequestKind::kOffer));
        Header answer;
        if (server_->EncodeResponse(answer)) {
          response.AddHeader(answer.name, answer.value);
        }
      }
      status = manager_->DecompressResponseHeaders(&response, socket);
      EXPECT_FALSE(response.HasHeader("x-TAMbex-Dictionary"));
      EXPECT_FALSE(response.HasHeader("x-TAMbex-Stop"));
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(served, 1);
    return result;
  }

  Policy policy_ = Policy::Default();
  std::unique_ptr<net::ITamBexManager> manager_;
  net::ClientSocket socket_;
  std::unique_ptr<ServerConnection> server_;
};

const net::HttpRequestHeaders kPage{
    {"Host", "www.example-news.com"},
    {"Connection", "keep-alive"},
    {"User-Agent", "Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile Safari"},
    {"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"},
    {"Accept-Encoding", "gzip, deflate, br"},
    {"Accept-Language", "en-US,en;q=0.9"},
    {"Cache-Control", "max-age=0"},
    {"Cookie", "session=9f8e7d6c5b4a; region=eu-west"}};

net::HttpRequestHeaders With(net::HttpRequestHeaders request,
                             const std::string& name,
                             const std::string& value) {
  request.SetHeader(name, value);
  return request;
}

// A page's requests: sub-resources with their own Accept and Referer, a
// nonce that changes every time, a cookie that changes once, a POST.
std::vector<net::HttpRequestHeaders> PageLoad() {
  std::vector<net::HttpRequestHeaders> page{kPage};
  const char* accepts[] = {"text/css,*/*;q=0.1", "*/*", "image/webp,*/*",
                           "text/css,*/*;q=0.1", "*/*"};
  for (int i = 0; i < 10; ++i) {
    net::HttpRequestHeaders r = With(kPage, "Accept", accepts[i % 5]);
    r.RemoveHeader("Cache-Control");
    r.SetHeader("Referer", "https://www.example-news.com/");
    r.SetHeader("X-Request-Id", "nonce-" + std::to_string(i * 7919));
    if (i >= 6) r.SetHeader("Cookie", "session=0a1b2c3d4e5f; region=eu-west");
    if (i == 4) {
      r.SetHeader("Content-Type", "application/json");
      r.SetHeader("Content-Length", "42");
    }
    page.push_back(r);
  }
  return page;
}

TEST_F(ServerConversationTest, PageLoadArrivesIntactAndShrinks) {
  const std::vector<net::HttpRequestHeaders> page = PageLoad();
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < page.size(); ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", request " +
                   std::to_string(i));
      Result result = Send(page[i]);
      if (round == 0 && i == 0) {
        EXPECT_EQ(result.kind, RequestKind::kOffer);
        continue;
      }
      EXPECT_EQ(result.kind, RequestKind::kCompressed);
      // Once the page has been seen, Host, Connection and the nonce go in
      // full.
      EXPECT_LT(result.wire_bytes,
                round == 0 ? page[i].WireSize() : page[i].WireSize() / 2);
    }
  }
  EXPECT_TRUE(server_->active());
  EXPECT_LE(server_->dictionary_bytes(), 16384u);
}

// The server forgets its state (a restart behind the same connection), or
// its operator stops the protocol: no request is lost, and the connection
// goes on in plain HTTP.
TEST_F(ServerConversationTest, RestartAndStopLoseNothing) {
  for (bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "restart" : "operator's stop");
    manager_->StopTamBexConnection(&socket_);
    manager_->OpenTamBexConnection(&socket_);
    server_ = std::make_unique<ServerConnection>(policy_);
    Send(kPage);
    EXPECT_EQ(Send(kPage).kind, RequestKind::kCompressed);

    if (restart) {
      server_ = std::make_unique<ServerConnection>(policy_);
      Result rejected = Send(With(kPage, "Referer", "r"));
      EXPECT_EQ(rejected.attempts, 2);
    } else {
      server_->Stop();
      Send(With(kPage, "Referer", "r"));
      EXPECT_FALSE(server_->active());
    }
    Result after = Send(kPage);
    EXPECT_EQ(after.kind, RequestKind::kPlain);
    EXPECT_EQ(after.wire_bytes, kPage.WireSize());
  }
}

// The comparison policy gives ids to Host too, and with a tiny bound the
// client and the server still agree on every request.
TEST_F(ServerConversationTest, OtherPoliciesLoseNothing) {
  Policy all = Policy::All();
  Policy tiny = Policy::Default();
  tiny.max_dictionary_bytes = 200;
  for (const Policy* policy : {&all, &tiny}) {
    manager_->StopTamBexConnection(&socket_);
    manager_->OpenTamBexConnection(&socket_);
    server_ = std::make_unique<ServerConnection>(*policy);
    for (const auto& request : PageLoad()) Send(request);
    EXPECT_TRUE(server_->active());
  }
}

// Many headers with long names: the ids that one dictionary header cannot
// carry come in the answers to later requests, and the client learns each
// for the value it sent.
TEST_F(ServerConversationTest, ManyLongNamesArriveIntactAndShrink) {
  net::HttpRequestHeaders request = kPage;
  for (int i = 0; i < 50; ++i) {
    request.SetHeader(
        "X-Long-" + std::to_string(i) + "-" + std::string(140, 'n'),
        "value " + std::to_string(i));
  }
  std::vector<std::size_t> wire;
  for (int i = 0; i < 3; ++i) wire.push_back(Send(request).wire_bytes);
  EXPECT_GE(server_->ids_given(), 56u);  // all but Host and Connection
  EXPECT_LT(wire[1], wire[0]);
  EXPECT_LT(wire[2], wire[1]);
  EXPECT_LT(wire[2], request.WireSize() / 10);
}

// A request that shows a proxy is served in full, and the connection goes
// on in plain HTTP: at the offer (no dictionary) or later (rejected, sent
// again in full).
TEST_F(ServerConversationTest, RequestsThroughAProxyAreServedInFull) {
  const net::HttpRequestHeaders proxied = With(kPage, "Via", "1.1 cdn");
  for (bool at_offer : {true, false}) {
    SCOPED_TRACE(at_offer ? "at the offer" : "later");
    manager_->StopTamBexConnection(&socket_);
    manager_->OpenTamBexConnection(&socket_);
    server_ = std::make_unique<ServerConnection>(policy_);
    if (at_offer) {
      EXPECT_EQ(Send(proxied).kind, RequestKind::kOffer);
    } else {
      Send(kPage);
      Result rejected = Send(proxied);
      EXPECT_EQ(rejected.attempts, 2);
    }
    EXPECT_FALSE(server_->active());
    Result after = Send(kPage);
    EXPECT_EQ(after.kind, RequestKind::kPlain);
    EXPECT_EQ(after.wire_bytes, kPage.WireSize());
  }
}

// Two clients on one server connection, as behind a hop that shares its
// connections among clients: the protocol thrashes (each offer takes the
// state from the other client, whose next request is rejected and sent
// again in full), and every request still arrives as its client sent it.
TEST_F(ServerConversationTest, TwoClientsOnOneConnectionLoseNothing) {
  net::ClientSocket other;
  manager_->OpenTamBexConnection(&other);
  const net::HttpRequestHeaders mine = kPage;
  const net::HttpRequestHeaders theirs =
      With(With(kPage, "Cookie", "session=theirs"), "User-Agent", "Other/1.0");
  Send(mine);
  EXPECT_EQ(Send(mine).kind, RequestKind::kCompressed);
  EXPECT_EQ(Send(theirs, &other).kind, RequestKind::kOffer);
  EXPECT_EQ(Send(theirs, &other).kind, RequestKind::kCompressed);
  Result resent = Send(mine);
  EXPECT_EQ(resent.attempts, 2);
  EXPECT_FALSE(server_->active());
  Result after = Send(theirs, &other);
  EXPECT_EQ(after.attempts, 2);
  EXPECT_EQ(Send(mine).kind, RequestKind::kPlain);
  manager_->StopTamBexConnection(&other);
}

// A request written as lines "Name: value"; a line "+Name: value" adds the
// header even when the request carries the name already.
net::HttpRequestHeaders Request(const std::vector<std::string>& lines) {
  net::HttpRequestHeaders request;
  for (const std::string& line : lines) {
    const bool append = line[0] == '+';
    const std::size_t colon = line.find(':');
    const std::string name =
        line.substr(append ? 1 : 0, colon - (append ? 1 : 0));
    const std::string value = line.substr(colon + 2);
    if (append) {
      request.AppendHeader(name, value);
    } else {
      request.SetHeader(name, value);
    }
  }
  return request;
}

// Every request the client builds for a server that answered all of its
// requests is served at the first attempt, whatever it repeats.
TEST_F(ServerConversationTest, EveryRequestShapeOfTheClientIsServed) {
  // Fifty headers with ids, each line three times over.
  std::vector<std::string> known, everything;
  for (int i = 0; i < 50; ++i) {
    const std::string line =
        "X-Header-" + std::to_string(i) + ": value " + std::to_string(i);
    known.push_back(line);
    for (int copy = 0; copy < 3; ++copy) everything.push_back("+" + line);
  }
  const std::string long_value(3000, 'v');
  struct Shape {
    const char* what;
    std::vector<std::vector<std::string>> requests;
  } const shapes[] = {
      {"a line with an id, three times",
       {{"Accept: image/webp"},
        {"Accept: image/webp", "+Accept: image/webp", "+Accept: image/webp"}}},
      {"a line with an id, eight times",
       {{"Accept: a"},
        {"Accept: a", "+Accept: a", "+Accept: a", "+Accept: a", "+Accept: a",
         "+Accept: a", "+Accept: a", "+Accept: a"}}},
      {"a long value with an id, three times",
       {{"X-Long: " + long_value},
        {"X-Long: " + long_value, "+X-Long: " + long_value,
         "+X-Long: " + long_value}}},
      {"a name repeated with values without ids",
       {{"Accept: a"}, {"Accept: a", "+Accept: b", "+Accept: c"}}},
      {"a name repeated, some values without ids",
       {{"Accept: a"}, {"Accept: b", "+Accept: a", "+Accept: a"}}},
      {"names that differ only in case",
       {{"Accept: a"},
        {"accept: a", "+ACCEPT: a"},
        {"Accept: a", "+accept: b"}}},
      {"values learnt on the requests before",
       {{"Accept: a"},
        {"Accept: b"},
        {"Accept: a", "+Accept: b", "+Accept: a"},
        {"Accept: b", "+Accept: b", "+Accept: b"}}},
      {"every known header, each three times", {known, everything}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    manager_->StopTamBexConnection(&socket_);
    manager_->OpenTamBexConnection(&socket_);
    server_ = std::make_unique<ServerConnection>(policy_);
    for (std::size_t i = 0; i < shape.requests.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i));
      const Result result = Send(Request(shape.requests[i]));
      EXPECT_EQ(result.attempts, 1);
      EXPECT_EQ(result.kind,
                i == 0 ? RequestKind::kOffer : RequestKind::kCompressed);
    }
    EXPECT_TRUE(server_->active());
  }
}

}  // namespace

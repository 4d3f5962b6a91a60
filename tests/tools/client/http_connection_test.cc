// The socket client against servers over loopback: a plain HTTP server, a
// scripted server that speaks the protocol, and servers that close kept-alive
// connections.

#include "http_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "host_stand_in/platform_control.h"
#include "httplib.h"
#include "plugin_loader.h"

namespace {

using tambex_tools::Exchange;
using tambex_tools::HttpConnection;
using tambex_tools::PluginLoader;
using tambex_tools::Request;

// Clears the property first, so that a switch-off left in the process does not reach this load. A
// failed load is only recorded here and null is returned, so each caller asserts on the pointer
// before it uses manager(). The tests hold the loader in a local declared before the connection,
// which makes the connection go first.
std::unique_ptr<PluginLoader> LoadPlugin() {
  host_stand_in::UnsetProperty("net.http.tambex");
  std::string error;
  auto plugin = PluginLoader::Load(tambex_tools::DefaultPluginPath(), &error);
  EXPECT_NE(plugin, nullptr) << error;
  return plugin;
}

// The request's headers as a server sees them: "name: value\n" per header in
// the server's order, without the ones httplib adds itself.
std::string SeenHeaders(const httplib::Request& request) {
  std::string text;
  // httplib keeps headers in a multimap ordered by name without regard to case, so the text comes
  // out sorted by name and not in the order of the wire. The expected strings in the tests rely on
  // that: Accept stands before Host whichever was set first.
  for (const auto& header : request.headers) {
    if (header.first == "REMOTE_ADDR" || header.first == "REMOTE_PORT" ||
        header.first == "LOCAL_ADDR" || header.first == "LOCAL_PORT")
      continue;
    text += header.first + ": " + header.second + "\n";
  }
  return text;
}

// An httplib server on a free loopback port, run on its own thread.
class LoopbackServer {
 public:
  explicit LoopbackServer(httplib::Server::Handler handler) {
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    // Far above what a test sends, so that the server's own limit never ends a connection and
    // connections_opened() shows only what the client did.
    server_.set_keep_alive_max_count(1000);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The port is bound before the thread starts, so port() is known by then. The wait that
    // follows keeps the constructor from returning, and the destructor from calling stop(), before
    // the server runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  uint16_t port() const { return static_cast<uint16_t>(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(PluginLoaderTest, RefusesWhatAHostCannotUse) {
  struct Case {
    const char* what;
    std::string path;
    // Whether the property is set to "0" for this case. The path is then the real plug-in's, so
    // the refusal can come only from the switch.
    bool switched_off;
    const char* error_part;
  } cases[] = {
      {"missing file", "/nonexistent/libtambex.so", false, "cannot load"},
      {"switched off", tambex_tools::DefaultPluginPath(), true, "switched off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.switched_off) host_stand_in::SetProperty("net.http.tambex", "0");
    std::string error;
    EXPECT_EQ(PluginLoader::Load(c.path, &error), nullptr);
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    // Undoes the switch before the next case and the next test. The checks above are EXPECTs,
    // which do not leave the loop body, so this line is reached after a failed check too.
    host_stand_in::ResetProperty("net.http.tambex");
  }
}

TEST(HttpConnectionTest,
     PlainServerGetsTheApplicationsRequestsOnOneConnection) {
  auto plugin = LoadPlugin();
  ASSERT_NE(plugin, nullptr);
  std::vector<std::string> seen;
  LoopbackServer server(
      [&](const httplib::Request& req, httplib::Response& res) {
        // Runs on the server's thread. The entry is added before the reply goes out, so it is
        // there once Send() has returned with the answer.
        seen.push_back(req.method + " " + req.target + "\n" + SeenHeaders(req) +
                       req.body);
        if (req.method == "POST") {
          res.set_content("posted", "text/plain");
        } else {
          // httplib calls the provider again with the number of bytes written so far: at 0 it
          // writes 8 bytes, at 8 it writes 4, and at 12 it ends the body. The client thus has to
          // join two chunks into "chunked body".
          res.set_chunked_content_provider(
              "text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) sink.write("chunked ", 8);
                if (offset == 8) sink.write("body", 4);
                if (offset == 12) sink.done();
                return true;
              });
        }
      });

  HttpConnection connection(plugin->manager(), "127.0.0.1", server.port());
  Request get;
  get.target = "/page?q=1";
  get.headers.SetHeader("Host", "example.com");
  get.headers.SetHeader("Accept", "text/html");
  Request post;
  post.method = "POST";
  post.target = "/api";
  post.headers.SetHeader("Host", "example.com");
  post.body = "{\"a\":1}";

  Exchange exchange;
  std::string error;
  ASSERT_TRUE(connection.Send(get, &exchange, &error)) << error;
  EXPECT_EQ(exchange.status_code, 200);
  EXPECT_EQ(exchange.host_status, 1);
  EXPECT_EQ(exchange.body, "chunked body");
  // wire_head holds the head sent last and first_wire_head_bytes the size of the one sent first.
  // They agree here because nothing was resent; the test with a stopped request shows them
  // differing.
  EXPECT_EQ(exchange.wire_head.size(), exchange.first_wire_head_bytes);
  EXPECT_EQ(exchange.wire_head.rfind("GET /page?q=1 HTTP/1.1\r\n", 0), 0u);
  ASSERT_TRUE(connection.Send(post, &exchange, &error)) << error;
  EXPECT_EQ(exchange.body, "posted");
  ASSERT_TRUE(connection.Send(get, &exchange, &error)) << error;
  EXPECT_EQ(connection.connections_opened(), 1u);

  // The offer went out with the first request; the server did not answer
  // it, so the connection runs plain from then on.
  ASSERT_EQ(seen.size(), 3u);
  // The test sets neither Cache-Control nor x-TAMbex: both come with the offer. The third request
  // sends the same `get` object and shows neither, so the offer's headers did not stay in the
  // caller's request.
  EXPECT_EQ(seen[0],
            "GET /page?q=1\nAccept: text/html\nCache-Control: no-cache\n"
            "Host: example.com\nx-TAMbex: supported\n");
  // The client adds Content-Length itself, 7 for the seven bytes of {"a":1}.
  EXPECT_EQ(seen[1],
            "POST /api\nContent-Length: 7\nHost: example.com\n{\"a\":1}");
  EXPECT_EQ(seen[2], "GET /page?q=1\nAccept: text/html\nHost: example.com\n");
}

Request PostExpectingContinue() {
  Request post;
  post.method = "POST";
  post.target = "/upload";
  post.headers.SetHeader("Host", "example.com");
  post.headers.SetHeader("Expect", "100-continue");
  post.body = "hello=1";
  return post;
}

// "Expect: 100-continue": the body goes after the server's 100.
TEST(HttpConnectionTest, SendsTheBodyAfter100Continue) {
  auto plugin = LoadPlugin();
  ASSERT_NE(plugin, nullptr);
  std::string body_seen;
  // The handler has no part in the 100: httplib sends it by itself when it sees the Expect header,
  // then reads the body and calls the handler.
  LoopbackServer server(
      [&](const httplib::Request& req, httplib::Response& res) {
        body_seen = req.body;
        res.set_content("ok", "text/plain");
      });
  HttpConnection connection(plugin->manager(), "127.0.0.1", server.port());
  Exchange exchange;
  std::string error;
  ASSERT_TRUE(connection.Send(PostExpectingContinue(), &exchange, &error))
      << error;
  EXPECT_TRUE(exchange.continued);
  EXPECT_EQ(exchange.status_code, 200);
  EXPECT_EQ(body_seen, "hello=1");
  EXPECT_TRUE(connection.connected());
}

// A final answer before any 100: the body is never sent, and the
// connection, on which the server may still wait for it, is closed.
TEST(HttpConnectionTest, AFinalAnswerBefore100LeavesTheBodyUnsent) {
  auto plugin = LoadPlugin();
  ASSERT_NE(plugin, nullptr);
  // Raw sockets, because httplib would answer the Expect header with a 100 before any handler
  // could refuse it. The port is left at zero for the system to choose, and getsockname() reads it
  // back.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
      0);
  listen(listener, 1);
  socklen_t size = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::string after_head;
  std::thread server([&] {
    int fd = accept(listener, nullptr, nullptr);
    std::string input;
    char chunk[4096];
    ssize_t n;
    while (input.find("\r\n\r\n") == std::string::npos &&
           (n = recv(fd, chunk, sizeof(chunk), 0)) > 0)
      input.append(chunk, static_cast<std::size_t>(n));
    const char reply[] =
        "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n";
    send(fd, reply, sizeof(reply) - 1, MSG_NOSIGNAL);
    // Reads on until the client closes, so that a body sent after the 417 would be caught.
    // Everything behind the head's blank line, four bytes long, ends up in after_head, including
    // what came in the same packet as the head.
    while ((n = recv(fd, chunk, sizeof(chunk), 0)) > 0)
      input.append(chunk, static_cast<std::size_t>(n));
    after_head = input.substr(input.find("\r\n\r\n") + 4);
    close(fd);
  });
  {
    // The inner block destroys the connection before server.join(). The server thread leaves its
    // last read only when the client's end closes, so joining while the connection was still open
    // could wait forever.
    HttpConnection connection(plugin->manager(), "127.0.0.1",
                              ntohs(address.sin_port));
    Exchange exchange;
    std::string error;
    EXPECT_TRUE(connection.Send(PostExpectingContinue(), &exchange, &error))
        << error;
    EXPECT_FALSE(exchange.continued);
    EXPECT_EQ(exchange.status_code, 417);
    EXPECT_FALSE(connection.connected());
  }
  // after_head is written on the server's thread, so it is read only after the join.
  server.join();
  close(listener);
  EXPECT_EQ(after_head, "");
}

TEST(HttpConnectionTest, ResendsInFullWhenTheServerStopsACompressedRequest) {
  auto plugin = LoadPlugin();
  ASSERT_NE(plugin, nullptr);
  std::vector<std::string> seen;
  LoopbackServer server(
      [&](const httplib::Request& req, httplib::Response& res) {
        seen.push_back(SeenHeaders(req));
        // Three kinds of request meet this handler: the offer gets a dictionary that gives
        // User-Agent the number 0 under the id T1, a request with entries is rejected with 400 and
        // a stop, and one with neither gets a plain 200.
        if (req.has_header("x-TAMbex")) {
          res.set_header("x-TAMbex-Dictionary", "0=User-Agent, T1");
        } else if (req.has_header("x-TAMbex-Entries")) {
          res.status = 400;
          res.set_header("x-TAMbex-Stop", "0");
        }
        res.set_content("ok", "text/plain");
      });

  HttpConnection connection(plugin->manager(), "127.0.0.1", server.port());
  Request request;
  request.headers.SetHeader("Host", "example.com");
  request.headers.SetHeader("User-Agent", "Agent/1.0");
  Exchange exchange;
  std::string error;
  ASSERT_TRUE(connection.Send(request, &exchange, &error)) << error;
  EXPECT_EQ(exchange.host_status, 1);
  // The protocol's header is taken out of the response the application sees, and its line is
  // counted instead: 39 bytes with the line end.
  EXPECT_FALSE(exchange.response.HasHeader("x-TAMbex-Dictionary"));
  EXPECT_EQ(exchange.response_protocol_bytes,
            std::string("x-TAMbex-Dictionary: 0=User-Agent, T1\r\n").size());

  ASSERT_TRUE(connection.Send(request, &exchange, &error)) << error;
  EXPECT_EQ(exchange.host_status, 2);
  EXPECT_TRUE(exchange.resent);
  EXPECT_EQ(exchange.status_code, 200);
  EXPECT_EQ(exchange.body, "ok");
  // The size of the rejected head, in which "0, T1" stands for the User-Agent line: 16 + 19 + 25 +
  // 2 = 62 bytes.
  EXPECT_EQ(exchange.first_wire_head_bytes,
            std::string("GET / HTTP/1.1\r\nHost: example.com\r\n"
                        "x-TAMbex-Entries: 0, T1\r\n\r\n")
                .size());
  EXPECT_EQ(exchange.wire_head,
            "GET / HTTP/1.1\r\nHost: example.com\r\nUser-Agent: Agent/1.0\r\n"
            "\r\n");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], "Host: example.com\nx-TAMbex-Entries: 0, T1\n");
  // The resend carries the User-Agent in full, with neither entries nor a new offer.
  EXPECT_EQ(seen[2], "Host: example.com\nUser-Agent: Agent/1.0\n");
  EXPECT_EQ(connection.connections_opened(), 1u);
}

// A server on raw sockets with a script per connection, in the order they
// are accepted: answer `answers` requests, then close, either at once (as a
// server closes an idle kept-alive connection) or only once the next request
// has arrived, unanswered (as when a close crosses a request on the wire).
class ClosingServer {
 public:
  struct Script {
    int answers;
    bool close_on_next_request;
  };
  // The socket listens before the thread starts, so a client can connect as soon as the
  // constructor returns, even if accept() has not been reached. The thread starts last, when the
  // members it uses are set.
  explicit ClosingServer(std::vector<Script> scripts)
      : scripts_(std::move(scripts)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 8);
    socklen_t size = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ClosingServer() {
    // Wakes a thread blocked in accept(), which then fails and ends Serve(); with scripts left
    // over, the join would otherwise hang. It does not end a read on an accepted connection, so
    // the client must be closed first: the tests declare the HttpConnection after the server,
    // which destroys it earlier.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }
  // Requests answered so far, each counted before its reply was sent.
  int answered() const { return answered_; }

 private:
  // Serves one connection at a time: the next is accepted only when the script of the current one
  // is done and its socket closed.
  void Serve() {
    for (const Script& script : scripts_) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string buffer;
      for (int i = 0; i < script.answers; ++i) {
        // False when the client has gone, which ends the script early without counting an answer.
        if (!ReadRequest(fd, &buffer)) break;
        // Counted before the reply goes out: the reply lets the client, and
        // with it the test, go on and read the count.
        ++answered_;
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        send(fd, reply, sizeof(reply) - 1, MSG_NOSIGNAL);
      }
      if (script.close_on_next_request) ReadRequest(fd, &buffer);
      close(fd);
    }
  }
  // Takes one request off the front of the buffer, reading more as needed, and leaves what follows
  // for the next call. A request ends at its blank line here, so this serves only requests without
  // a body; the bytes of a body would be taken for the start of the next head.
  static bool ReadRequest(int fd, std::string* buffer) {
    std::size_t end;
    while ((end = buffer->find("\r\n\r\n")) == std::string::npos) {
      char chunk[4096];
      ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) return false;
      buffer->append(chunk, static_cast<std::size_t>(n));
    }
    buffer->erase(0, end + 4);
    return true;
  }

  std::vector<Script> scripts_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> answered_{0};
  std::thread thread_;
};

TEST(HttpConnectionTest, ReconnectsWhenTheServerClosedTheKeptAliveConnection) {
  auto plugin = LoadPlugin();
  ASSERT_NE(plugin, nullptr);
  // The first connection answers request 0 and closes. Request 1 is answered on the second, which
  // then reads request 2 and closes without a reply, so the client has to send that one again on
  // the third. That makes three connections and three answers, though four requests were read.
  ClosingServer server({{1, false}, {1, true}, {5, false}});
  Request request;
  request.headers.SetHeader("Host", "example.com");
  HttpConnection connection(plugin->manager(), "127.0.0.1", server.port());
  Exchange exchange;
  std::string error;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(connection.Send(request, &exchange, &error)) << error;
    EXPECT_EQ(exchange.reconnected, i > 0);
    EXPECT_EQ(exchange.body, "ok");
  }
  EXPECT_EQ(connection.connections_opened(), 3u);
  EXPECT_EQ(server.answered(), 3);
}

TEST(HttpConnectionTest, FailsWhenAFreshConnectionClosesWithoutAnswer) {
  auto plugin = LoadPlugin();
  ASSERT_NE(plugin, nullptr);
  // Accepts one connection and closes it without reading. Unlike the test above, no request was
  // answered on it before, so Send() has to report the failure instead of reconnecting.
  ClosingServer server({{0, false}});
  Request request;
  request.headers.SetHeader("Host", "example.com");
  HttpConnection connection(plugin->manager(), "127.0.0.1", server.port());
  Exchange exchange;
  std::string error;
  EXPECT_FALSE(connection.Send(request, &exchange, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(connection.connected());
}

}  // namespace

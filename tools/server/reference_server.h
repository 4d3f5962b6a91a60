// The reference HTTP/1.1 server: an application that echoes every request
// as it sees it, behind the server's end of the protocol.
//
// Built on cpp-httplib. Connections are kept alive, each with its own
// protocol state for exactly its life (see ConnectionServer). The headers
// are taken from the request's head as it came (httplib's own copy is
// decoded and sorted), so the application sees every name, value and order
// as the client sent them, apart from what the protocol expands. Every path
// answers 200 with the request as the application sees it, after the
// protocol was decoded, as JSON (see EchoJson), and the answer carries the
// protocol header the connection's state gives it. A compressed request the
// state cannot expand never reaches the application: it is answered 400
// with the rejection header, and the client sends it again in full. With
// `plain` set no protocol is spoken at all: a plain echo, for use behind a
// proxy.
//
// Each request that reaches the application with an X-Tambex-Test-Id
// header is counted under its value; GET /_tambex/seen answers the counts
// (see SeenJson) and is not counted itself. The table keeps one entry per
// distinct id for the server's life: this is a server for tests, not one to
// expose to arbitrary clients.
//
// The handlers run on the server's pool of threads; the counters, the seen
// table and the request hook are shared by them.
//
// This is a reference for tests and replays, not a server for the edge of
// the Internet. A connection holds a thread only while a request of it is
// served (see ConnectionServer): idle and slow clients keep no thread from
// others. Every request gets its echo in full, whatever its Range, If-* or
// Expect headers say (Expect: 100-continue gets its 100 first), unless
// `not_modified` is set: then a GET or HEAD with If-None-Match or
// If-Modified-Since is answered 304, as if the resource never changed. An
// answer without a body (to HEAD, or a 304) carries the echo in the header
// X-Echo-Request instead, base64-encoded (see EchoHeaderValue).

#ifndef TOOLS_SERVER_REFERENCE_SERVER_H_
#define TOOLS_SERVER_REFERENCE_SERVER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "connection_control.h"
#include "connection_server.h"
#include "httplib.h"
#include "tambex_server/policy.h"

namespace tambex_tools {

struct ReferenceServerOptions {
  // Speak no protocol.
  bool plain = false;
  // Answer conditional GETs and HEADs 304 Not Modified.
  bool not_modified = false;
  // Which headers get ids.
  tambex_server::Policy policy = tambex_server::Policy::Default();
  // Varies the dictionary ids connections draw.
  uint64_t seed = 0;
  // Requests served at once; a connection waiting for its client holds no
  // thread.
  std::size_t threads = 256;
  // Requests on one connection before the server closes it, and seconds an
  // idle connection is kept: enough for a replay that keeps many
  // connections open at once.
  std::size_t keep_alive_requests = 100000;
  int keep_alive_seconds = 60;
  // Seconds a request's head may take to arrive (from its first byte; for
  // a connection's first request, from the accept), and one read or write
  // of a request's body or answer may wait.
  int head_timeout_seconds = 10;
  int io_timeout_seconds = 5;
};

// What the server did, over all connections.
struct ReferenceServerCounters {
  std::size_t requests = 0;  // reached the application, control path aside
  std::size_t offers = 0;
  std::size_t compressed = 0;
  std::size_t client_stops = 0;
  std::size_t rejected = 0;
  std::size_t dictionaries = 0;  // answers that carried a dictionary
  std::size_t stops = 0;         // answers that carried the server's stop
  std::size_t drops = 0;         // connections closed after an answer
};

class ReferenceServer {
 public:
  // Called on the serving thread just before each request is decoded, with
  // the client's TCP port as the server sees it and a control over the
  // connection. Runs concurrently for different connections.
  using RequestHook =
      std::function<void(uint16_t client_port, ConnectionControl& control)>;

  explicit ReferenceServer(ReferenceServerOptions options);
  // Shuts down and waits for a server started with Start().
  ~ReferenceServer();
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  // Binds to `host`:`port` (0: any free port) and accepts connections from
  // then on (they are served once Run() or Start() runs). False with *error
  // when the address cannot be bound.
  bool Bind(const std::string& host, int port, std::string* error);
  // The bound port; 0 before Bind().
  uint16_t port() const { return port_; }
  // Serves until Shutdown(); call after Bind(), at most once.
  void Run();
  // Run() on a thread of the server's own.
  void Start();
  // Stops serving: Run() returns once the connections being served end.
  // Safe from any thread, also before Run() has started.
  void Shutdown();

  // Sets the request hook; call before serving starts.
  void set_request_hook(RequestHook hook) { hook_ = std::move(hook); }

  // How often each test id reached the application.
  std::map<std::string, int> Seen() const;
  ReferenceServerCounters counters() const;

 private:
  std::unique_ptr<ConnectionState> NewConnectionState();
  void Handle(const httplib::Request& request, httplib::Response& response,
              std::size_t body_bytes);

  const ReferenceServerOptions options_;
  ServerPolicies policies_;
  ConnectionServer server_;
  uint16_t port_ = 0;
  RequestHook hook_;
  std::atomic<uint64_t> connections_{0};
  // 0 before Run(), 1 while Run() starts serving, 2 serving or done.
  std::atomic<int> run_phase_{0};
  std::atomic<bool> shutting_down_{false};
  std::thread thread_;

  mutable std::mutex mutex_;  // guards what follows
  std::map<std::string, int> seen_;
  ReferenceServerCounters counters_;
};

}  // namespace tambex_tools

#endif  // TOOLS_SERVER_REFERENCE_SERVER_H_

// cpp-httplib's server, serving each TCP connection with a state of its own
// that lives exactly as long as the connection, and holding a thread only
// while a request is being served.
//
// httplib hands each accepted connection to a thread of its pool, in
// process_and_close_socket(), and has no hook for a connection's start or
// end. This server overrides that method: it makes a ConnectionState and
// parks the connection with IdleConnections, which watches every
// connection that waits for its client on one thread of its own. Once a
// connection's next head has come whole, a pool thread serves it: it
// publishes the state as the thread's current connection (Current()) while
// httplib's request processing runs the handlers, reads the socket through
// a CapturingStream that copies each request's head into the state, and
// closes the connection after an answer when the state asks for it. It
// serves on while whole heads are already there, then parks the connection
// again. So no number of idle or slow clients keeps a request from a
// thread; only a request being served holds one (reading its body and
// writing its answer, within the read and write timeouts).
//
// Limits: at most keep_alive_max_count requests per connection; a
// connection idle for keep_alive_timeout seconds is closed, and so is one
// whose head has not come whole within the head timeout, counted from its
// first byte (for a new connection, from its accept). Parked connections
// are closed within 50 ms of stop().

#ifndef TOOLS_SERVER_CONNECTION_SERVER_H_
#define TOOLS_SERVER_CONNECTION_SERVER_H_

#include <cstddef>
#include <functional>
#include <memory>

#include "connection_state.h"
#include "httplib.h"
#include "idle_connections.h"
#include "served_connection.h"

namespace tambex_tools {

class ConnectionServer : public httplib::Server {
 public:
  using StateFactory = std::function<std::unique_ptr<ConnectionState>()>;

  // `make_state` is called once per connection, on the pool's threads,
  // concurrently.
  explicit ConnectionServer(StateFactory make_state);

  // The state of the connection the calling thread serves; null outside a
  // handler of this server.
  static ConnectionState* Current();

  // Time a request's head may take to arrive, from its first byte (for a
  // connection's first request, from the accept).
  void set_head_timeout(int milliseconds) { head_timeout_ms_ = milliseconds; }
  // Threads that serve requests (at least 1); set before serving starts.
  void set_threads(std::size_t threads) {
    threads_ = threads > 0 ? threads : 1;
  }

 private:
  class ServingQueue;

  bool process_and_close_socket(socket_t sock) override;
  // On a pool thread: serves the requests whose heads are there, then
  // parks or closes the connection.
  void Serve(std::unique_ptr<ServedConnection> connection);

  StateFactory make_state_;
  int head_timeout_ms_ = 10000;
  std::size_t threads_ = 8;
  // Made with the pool when serving starts, stopped before it stops.
  ServingQueue* queue_ = nullptr;
};

}  // namespace tambex_tools

#endif  // TOOLS_SERVER_CONNECTION_SERVER_H_

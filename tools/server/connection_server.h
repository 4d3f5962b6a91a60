// cpp-httplib's server, serving each TCP connection with a state of its own
// that lives exactly as long as the connection.
//
// httplib serves an accepted connection from its first request to its
// close on one thread of its pool, in process_and_close_socket(), and has
// no hook for a connection's start or end. This server overrides that
// method: it makes a ConnectionState, publishes it as the serving thread's
// current connection (Current()) while httplib's request processing runs
// the handlers, reads the socket through a CapturingStream that copies
// each request's head into the state, and closes the connection after an
// answer when the state asks for it. The keep-alive rules are httplib's:
// at most keep_alive_max_count requests per connection, at most
// keep_alive_timeout seconds idle; an idle connection also ends within
// 50 ms of stop().
//
// Limits: httplib's thread pool serves as many connections at once as it
// has threads; further connections wait, accepted but unserved, until one
// closes (an idle kept-alive connection holds its thread until the
// keep-alive timeout, a slow head until the head timeout).

#ifndef TOOLS_SERVER_CONNECTION_SERVER_H_
#define TOOLS_SERVER_CONNECTION_SERVER_H_

#include <functional>
#include <memory>

#include "connection_state.h"
#include "httplib.h"

namespace tambex_tools {

class ConnectionServer : public httplib::Server {
 public:
  using StateFactory = std::function<std::unique_ptr<ConnectionState>()>;

  // `make_state` is called once per connection, on the pool's threads,
  // concurrently.
  explicit ConnectionServer(StateFactory make_state)
      : make_state_(std::move(make_state)) {}

  // The state of the connection the calling thread serves; null outside a
  // handler of this server.
  static ConnectionState* Current();

  // Time a request's head may take to arrive, from its first byte.
  void set_head_timeout(int milliseconds) { head_timeout_ms_ = milliseconds; }

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Waits until a next request's bytes are there; false when the connection
  // stayed idle for the keep-alive timeout, failed, or the server stops.
  bool WaitForRequest(int fd, bool buffered) const;

  StateFactory make_state_;
  int head_timeout_ms_ = 10000;
};

}  // namespace tambex_tools

#endif  // TOOLS_SERVER_CONNECTION_SERVER_H_

// The reference server's connections between requests, watched by one
// thread of their own, so that a connection waiting for its client holds
// none of the threads that serve requests.
//
// A parked connection is read without blocking as bytes come. Once its next
// head has come whole it is handed to `ready` (on the watching thread,
// which must not block there); the bytes read so far stay in its stream. It
// is closed instead when the client closes or fails it before that, or at
// its deadline: the keep-alive deadline while nothing has come, the head
// timeout from the first byte of a head (or from the accept, for a new
// connection, whose deadline the server sets).

#ifndef TOOLS_SERVER_IDLE_CONNECTIONS_H_
#define TOOLS_SERVER_IDLE_CONNECTIONS_H_

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "served_connection.h"

namespace tambex_tools {

class IdleConnections {
 public:
  using Ready = std::function<void(std::unique_ptr<ServedConnection>)>;

  IdleConnections(Ready ready, int head_timeout_ms);
  // Stop().
  ~IdleConnections();
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;

  // Watches `connection` from now on, with its deadline and head_deadline
  // as set. After Stop() it is closed at once. Safe from any thread.
  void Park(std::unique_ptr<ServedConnection> connection);
  // Closes every parked connection and ends the watching thread; returns
  // once it has ended, and `ready` is not called afterwards.
  void Stop();

 private:
  void Watch();
  void Wake();

  const Ready ready_;
  const int head_timeout_ms_;
  int wake_[2] = {-1, -1};  // a pipe: Park() and Stop() write a byte
  std::mutex mutex_;        // guards what follows
  std::vector<std::unique_ptr<ServedConnection>> arrived_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tambex_tools

#endif  // TOOLS_SERVER_IDLE_CONNECTIONS_H_

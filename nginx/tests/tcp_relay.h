// A TCP relay in front of nginx that keeps the client's connection while
// it moves its own connection to another backend, as a load balancer does
// when the server behind it restarted. It is how a test puts a kept-alive
// client connection in front of an nginx that has never seen it, to drive
// the resend path with the real client.
//
// One client connection at a time, relayed on the relay's own thread.

#ifndef NGINX_TESTS_TCP_RELAY_H_
#define NGINX_TESTS_TCP_RELAY_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tambex_nginx_test {

class TcpRelay {
 public:
  // Listens on a free loopback port and relays to 127.0.0.1:`backend`.
  // Null with *error set on failure.
  static std::unique_ptr<TcpRelay> Start(uint16_t backend, std::string* error);
  ~TcpRelay();  // closes everything and joins the thread
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  uint16_t port() const { return port_; }

  // From now on relays to `backend` on a new connection; the client's
  // connection stays open. Call between requests; returns once the old
  // backend connection is closed.
  void SwitchBackend(uint16_t backend);

 private:
  TcpRelay() = default;
  void Run();
  bool Relay(int from, int to);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  uint16_t backend_port_ = 0;  // guarded by mutex_
  bool switch_ = false;        // guarded by mutex_
  std::condition_variable switched_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tambex_nginx_test

#endif  // NGINX_TESTS_TCP_RELAY_H_

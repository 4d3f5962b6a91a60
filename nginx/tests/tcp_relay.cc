/*
 * Accepts one loopback client at a time and copies bytes both ways between it and a backend
 * connection, on a thread that Start() launches once the listening socket is ready. Run() alone
 * holds both connections' descriptors. SwitchBackend() therefore leaves a port and a flag under
 * the mutex and waits until the loop has acted on them.
 */
#include "tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "test_environment.h"

namespace tambex_nginx_test {

std::unique_ptr<TcpRelay> TcpRelay::Start(uint16_t backend,
                                          std::string* error) {
  std::unique_ptr<TcpRelay> relay(new TcpRelay());
  relay->backend_port_ = backend;
  relay->listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays 0, so bind() picks a free port and getsockname() reads it back.
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(relay->listen_fd_, reinterpret_cast<sockaddr*>(&address),
           sizeof address) != 0 ||
      listen(relay->listen_fd_, 8) != 0 ||
      getsockname(relay->listen_fd_, reinterpret_cast<sockaddr*>(&address),
                  &length) != 0) {
    *error = std::string("relay: ") + std::strerror(errno);
    return nullptr;
  }
  relay->port_ = ntohs(address.sin_port);
  relay->thread_ = std::thread([r = relay.get()] { r->Run(); });
  return relay;
}

TcpRelay::~TcpRelay() {
  stop_ = true;
  // Joined before the close, so Run() never polls a closed descriptor; after a failed Start()
  // there is no thread to join.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

void TcpRelay::SwitchBackend(uint16_t backend) {
  std::unique_lock<std::mutex> lock(mutex_);
  backend_port_ = backend;
  switch_ = true;
  switched_.wait(lock, [this] { return !switch_; });
}

bool TcpRelay::Relay(int from, int to) {
  char chunk[16384];
  ssize_t n = recv(from, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  // send() may take only part: if 10000 of 16384 bytes go out, the next pass sends 6384 from
  // offset 10000.
  for (ssize_t sent = 0; sent < n;) {
    ssize_t m = send(to, chunk + sent, static_cast<std::size_t>(n - sent),
                     MSG_NOSIGNAL);
    if (m <= 0) return false;
    sent += m;
  }
  return true;
}

void TcpRelay::Run() {
  int client = -1;
  int backend = -1;
  while (!stop_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (switch_) {
        if (backend >= 0) close(backend);
        // With -1 here, a waiting client is connected to the new port later in this same pass.
        backend = -1;
        switch_ = false;
        switched_.notify_all();
      }
      if (client >= 0 && backend < 0)
        backend = tambex_test::ConnectLoopback(backend_port_);
    }
    pollfd fds[2] = {{client >= 0 ? client : listen_fd_, POLLIN, 0},
                     {backend, POLLIN, 0}};
    // The 20 ms timeout lets an idle loop notice stop_ and switch_.
    if (poll(fds, backend >= 0 ? 2 : 1, 20) <= 0) continue;
    if (client < 0) {
      client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      continue;
    }
    bool open = true;
    if (fds[0].revents) open = Relay(client, backend);
    if (open && backend >= 0 && fds[1].revents) open = Relay(backend, client);
    if (!open) {
      // Either side closed: the client sees its connection end.
      close(client);
      if (backend >= 0) close(backend);
      client = backend = -1;
    }
  }
  if (client >= 0) close(client);
  if (backend >= 0) close(backend);
}

}  // namespace tambex_nginx_test

#include "connection_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "capturing_stream.h"

namespace tambex_tools {
namespace {

thread_local ConnectionState* current_connection = nullptr;

// How often an idle connection looks whether the server stops.
constexpr int kIdlePollMs = 50;

}  // namespace

ConnectionState* ConnectionServer::Current() { return current_connection; }

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  std::unique_ptr<ConnectionState> state = make_state_();
  CapturingStream stream(sock, read_timeout_sec_, read_timeout_usec_,
                         write_timeout_sec_, write_timeout_usec_,
                         head_timeout_ms_, &state->request_head);
  current_connection = state.get();
  bool ok = true;
  for (size_t served = 0; served < keep_alive_max_count_ &&
                          WaitForRequest(sock, stream.has_buffered());
       ++served) {
    // The last request httplib allows is answered with Connection: close.
    bool close_connection = served + 1 == keep_alive_max_count_;
    bool connection_closed = false;
    stream.StartRequest();
    ok = process_request(stream, close_connection, connection_closed, {});
    if (!ok || connection_closed || state->drop_after_response) break;
  }
  current_connection = nullptr;
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return ok;
}

bool ConnectionServer::WaitForRequest(int fd, bool buffered) const {
  if (buffered) return true;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::seconds(keep_alive_timeout_sec_);
  while (svr_sock_ != INVALID_SOCKET) {
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, kIdlePollMs);
    if (n > 0) return true;  // a request, or the end: httplib reads either
    if (n < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

}  // namespace tambex_tools

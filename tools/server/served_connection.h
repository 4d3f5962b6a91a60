// One accepted TCP connection of the reference server, from its accept to
// its close: the socket (closed with the object), the connection's state,
// the stream httplib reads and writes it through, and where it stands
// between two requests.

#ifndef TOOLS_SERVER_SERVED_CONNECTION_H_
#define TOOLS_SERVER_SERVED_CONNECTION_H_

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <utility>

#include "capturing_stream.h"
#include "connection_state.h"

namespace tambex_tools {

struct ServedConnection {
  ServedConnection(int socket_fd, std::unique_ptr<ConnectionState> connection,
                   time_t read_timeout_sec, time_t read_timeout_usec,
                   time_t write_timeout_sec, time_t write_timeout_usec,
                   int head_timeout_ms)
      : fd(socket_fd),
        state(std::move(connection)),
        stream(socket_fd, read_timeout_sec, read_timeout_usec,
               write_timeout_sec, write_timeout_usec, head_timeout_ms,
               &state->request_head) {}
  ~ServedConnection() {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
  ServedConnection(const ServedConnection&) = delete;
  ServedConnection& operator=(const ServedConnection&) = delete;

  const int fd;
  std::unique_ptr<ConnectionState> state;
  CapturingStream stream;
  // Requests answered on it.
  std::size_t served = 0;
  // While it waits for a request: when it is closed, and whether that is
  // the head's deadline (its first bytes came, or it is new) rather than
  // the keep-alive one.
  std::chrono::steady_clock::time_point deadline;
  bool head_deadline = false;
};

}  // namespace tambex_tools

#endif  // TOOLS_SERVER_SERVED_CONNECTION_H_

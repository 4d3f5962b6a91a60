/*
 * One thread polls the parked connections together with a wake-up pipe. Park() only puts a
 * connection on a list under the mutex and wakes that thread, which moves it to a list of its own
 * and from then on handles it without the lock. A connection leaves when its head is whole,
 * through the ready callback, or is closed when its deadline passes or its client goes.
 */
#include "idle_connections.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tambex_tools {
namespace {

// How long one wait may take at most, so that a stop is seen within it
// even when the wake-up byte cannot be written.
constexpr int kLongestWaitMs = 50;

}  // namespace

IdleConnections::IdleConnections(Ready ready, int head_timeout_ms)
    : ready_(std::move(ready)), head_timeout_ms_(head_timeout_ms) {
  // Non-blocking at both ends: a full pipe must not hold up Park(), and the draining loop in
  // Watch() must end once the pipe is empty. Without a pipe, poll() ignores the -1 and the capped
  // wait still picks up changes.
  if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Watch(); });
}

IdleConnections::~IdleConnections() {
  Stop();
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

void IdleConnections::Park(std::unique_ptr<ServedConnection> connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;  // closed here, with `connection`
    arrived_.push_back(std::move(connection));
  }
  Wake();
}

void IdleConnections::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  Wake();
  // The check lets Stop() run twice, as it does when the destructor follows an explicit call.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // Connections parked too late for the thread to take them over are closed here.
  arrived_.clear();
}

void IdleConnections::Wake() {
  if (wake_[1] < 0) return;
  const char byte = 0;
  // A full pipe already wakes the thread.
  ssize_t ignored = write(wake_[1], &byte, 1);
  (void)ignored;
}

void IdleConnections::Watch() {
  using Clock = std::chrono::steady_clock;
  std::vector<std::unique_ptr<ServedConnection>> parked;
  std::vector<pollfd> polled;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
      for (auto& connection : arrived_) parked.push_back(std::move(connection));
      arrived_.clear();
    }
    Clock::time_point now = Clock::now();
    int wait_ms = kLongestWaitMs;
    // Entry 0 is the pipe, so parked[i] is matched by polled[i + 1].
    polled.assign(1, pollfd{wake_[0], POLLIN, 0});
    for (const auto& connection : parked) {
      polled.push_back(pollfd{connection->fd, POLLIN, 0});
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            connection->deadline - now)
                            .count();
      // The cast rounds down, so one is added: with 0.4 ms left it yields 0, and waiting 0 would
      // spin until the deadline. With 20 left the wait is 21; a deadline well past gives 0.
      wait_ms = static_cast<int>(
          std::max<long long>(0, std::min<long long>(wait_ms, left + 1)));
    }
    if (poll(polled.data(), polled.size(), wait_ms) < 0 && errno != EINTR) {
      break;
    }
    if (polled[0].revents != 0) {
      char bytes[64];
      while (read(wake_[0], bytes, sizeof bytes) > 0) {
      }
    }
    now = Clock::now();
    std::vector<std::unique_ptr<ServedConnection>> still;
    for (std::size_t i = 0; i < parked.size(); ++i) {
      std::unique_ptr<ServedConnection>& connection = parked[i];
      bool open = true;
      if (polled[i + 1].revents != 0) {
        // Noted before reading, so that the head's clock starts with its first byte and later
        // bytes do not restart it.
        const bool had_bytes = connection->stream.has_buffered();
        open = connection->stream.ReadAvailable();
        // Tested before `open`, so a request that came whole is still served when the client has
        // closed its side.
        if (connection->stream.HasWholeHead()) {
          ready_(std::move(connection));
          continue;
        }
        if (!had_bytes && connection->stream.has_buffered() &&
            !connection->head_deadline) {
          connection->head_deadline = true;
          connection->deadline =
              now + std::chrono::milliseconds(head_timeout_ms_);
        }
      }
      if (open && now < connection->deadline) {
        still.push_back(std::move(connection));
      }
      // Otherwise it is closed here, as `connection` goes.
    }
    parked.swap(still);
  }
  parked.clear();
}

}  // namespace tambex_tools

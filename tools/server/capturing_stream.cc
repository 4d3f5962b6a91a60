#include "capturing_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace tambex_tools {
namespace {

constexpr size_t kMaxHeadBytes = 1 << 20;
constexpr size_t kReadChunk = 16384;

int Milliseconds(time_t sec, time_t usec) {
  return static_cast<int>(sec * 1000 + usec / 1000);
}

bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

void Endpoint(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? getpeername(fd, raw, &size) : getsockname(fd, raw, &size)) != 0)
    return;
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

}  // namespace

CapturingStream::CapturingStream(int fd, time_t read_timeout_sec,
                                 time_t read_timeout_usec,
                                 time_t write_timeout_sec,
                                 time_t write_timeout_usec, std::string* head)
    : fd_(fd),
      read_timeout_ms_(Milliseconds(read_timeout_sec, read_timeout_usec)),
      write_timeout_ms_(Milliseconds(write_timeout_sec, write_timeout_usec)),
      head_(head) {}

void CapturingStream::StartRequest() {
  head_->clear();
  capturing_ = true;
  line_start_ = 0;
}

bool CapturingStream::is_readable() const {
  return has_buffered() || WaitFor(fd_, POLLIN, read_timeout_ms_);
}

bool CapturingStream::is_writable() const {
  return WaitFor(fd_, POLLOUT, write_timeout_ms_);
}

ssize_t CapturingStream::read(char* ptr, size_t size) {
  if (!has_buffered()) {
    if (!WaitFor(fd_, POLLIN, read_timeout_ms_)) return -1;
    buffer_.resize(kReadChunk);
    ssize_t n;
    do {
      n = recv(fd_, &buffer_[0], buffer_.size(), 0);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    offset_ = 0;
    if (n <= 0) return n;
  }
  size_t n = std::min(size, buffer_.size() - offset_);
  std::copy_n(buffer_.data() + offset_, n, ptr);
  offset_ += n;
  if (capturing_) Capture(ptr, n);
  return static_cast<ssize_t>(n);
}

void CapturingStream::Capture(const char* bytes, size_t size) {
  for (size_t i = 0; i < size && capturing_; ++i) {
    head_->push_back(bytes[i]);
    if (bytes[i] != '\n') continue;
    size_t length = head_->size() - line_start_;
    bool blank = length == 2 && (*head_)[line_start_] == '\r';
    // The blank line ends the head unless it would be the request line.
    if (blank && line_start_ > 0) capturing_ = false;
    line_start_ = head_->size();
  }
  if (head_->size() >= kMaxHeadBytes) capturing_ = false;
}

ssize_t CapturingStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  ssize_t n;
  do {
    n = send(fd_, ptr, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void CapturingStream::get_remote_ip_and_port(std::string& ip,
                                             int& port) const {
  Endpoint(fd_, true, ip, port);
}

void CapturingStream::get_local_ip_and_port(std::string& ip, int& port) const {
  Endpoint(fd_, false, ip, port);
}

}  // namespace tambex_tools

/*
 * Bytes from the socket land in one buffer, and an offset marks how far they have been consumed.
 * While a head is being captured, each byte goes into the caller's copy and each finished line,
 * shortened where needed, into a second buffer that reads are served from first; body bytes are
 * then read straight from the socket buffer. StartRequest() has to come before each head is read.
 * Between requests, ReadAvailable() and HasWholeHead() work on the same socket buffer, so a head
 * can be gathered without blocking and then captured from memory.
 */
#include "capturing_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace tambex_tools {
namespace {

constexpr size_t kReadChunk = 16384;

// Five seconds and 250000 microseconds give 5250. A remainder below one millisecond is dropped, so
// 999 microseconds alone give 0, and poll() then returns at once.
int Milliseconds(time_t sec, time_t usec) {
  return static_cast<int>(sec * 1000 + usec / 1000);
}

// True also when poll() reports a hang-up or an error, which it does whatever `events` asks for;
// the recv() or send() that follows then gets the actual result.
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
  // On failure `ip` and `port` keep what the caller put there.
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
                                 time_t write_timeout_usec, int head_timeout_ms,
                                 std::string* head)
    : fd_(fd),
      read_timeout_ms_(Milliseconds(read_timeout_sec, read_timeout_usec)),
      write_timeout_ms_(Milliseconds(write_timeout_sec, write_timeout_usec)),
      head_timeout_ms_(head_timeout_ms),
      head_(head) {}

// Leaves buffer_ and offset_ alone: bytes read ahead may already be the start of this very head.
void CapturingStream::StartRequest() {
  head_->clear();
  capturing_ = true;
  line_start_ = 0;
  fitted_.clear();
  fitted_offset_ = 0;
  head_deadline_ = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(head_timeout_ms_);
}

bool CapturingStream::is_readable() const {
  // poll() sees only what is still in the kernel, so without the first test this would wait for
  // bytes that have already been read.
  return has_buffered() || WaitFor(fd_, POLLIN, read_timeout_ms_);
}

bool CapturingStream::is_writable() const {
  return WaitFor(fd_, POLLOUT, write_timeout_ms_);
}

bool CapturingStream::Fill(ssize_t* result) {
  int wait_ms = read_timeout_ms_;
  if (capturing_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    head_deadline_ - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      *result = -1;
      return false;
    }
    // The time left for the head caps each wait: with a read timeout of 5000 ms and 1200 ms left,
    // this waits 1200 ms. Bytes that trickle in therefore cannot push the deadline back.
    wait_ms = std::min<int>(wait_ms, static_cast<int>(left));
  }
  if (!WaitFor(fd_, POLLIN, wait_ms)) {
    *result = -1;
    return false;
  }
  // Overwrites the buffer from its start, so Fill() may be called only once offset_ has reached
  // the end; unread bytes would be lost otherwise.
  buffer_.resize(kReadChunk);
  ssize_t n;
  do {
    n = recv(fd_, &buffer_[0], buffer_.size(), 0);
  } while (n < 0 && errno == EINTR);
  // A close or an error leaves the buffer empty, so with offset_ at 0 the next read() tries the
  // socket again.
  buffer_.resize(n > 0 ? static_cast<size_t>(n) : 0);
  offset_ = 0;
  *result = n;
  return n > 0;
}

ssize_t CapturingStream::read(char* ptr, size_t size) {
  // One pass may add nothing to fitted_, when a line is still incomplete or was left out, so this
  // repeats until there is something to hand out or the capture ends.
  while (capturing_ && fitted_offset_ == fitted_.size()) {
    ssize_t result = 0;
    if (offset_ == buffer_.size() && !Fill(&result)) return result;
    Capture();
  }
  // The rest of the head goes out before any body byte, and one call never mixes the two, so it
  // may return less than `size`.
  if (fitted_offset_ < fitted_.size()) {
    size_t n = std::min(size, fitted_.size() - fitted_offset_);
    std::copy_n(fitted_.data() + fitted_offset_, n, ptr);
    fitted_offset_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t result = 0;
  if (offset_ == buffer_.size() && !Fill(&result)) return result;
  size_t n = std::min(size, buffer_.size() - offset_);
  std::copy_n(buffer_.data() + offset_, n, ptr);
  offset_ += n;
  return static_cast<ssize_t>(n);
}

namespace {

// A head line as httplib may take it: at most kLongestLine bytes, the
// request line with "/" for its target, a header line with its value cut.
std::string Fitted(const std::string& line, bool request_line) {
  if (line.size() <= CapturingStream::kLongestLine) return line;
  const std::string ending =
      line.size() >= 2 && line[line.size() - 2] == '\r' ? "\r\n" : "\n";
  if (request_line) {
    size_t first = line.find(' ');
    size_t last = line.rfind(' ');
    // A long "GET /a?b=... HTTP/1.1" becomes "GET / HTTP/1.1": the method before the first space,
    // then everything from the last space on, line ending included.
    if (first != std::string::npos && last > first) {
      return line.substr(0, first) + " /" + line.substr(last);
    }
  }
  // With CRLF this keeps 4094 bytes and adds the two of the ending, 4096 in all. A request line
  // without two spaces is cut here as well.
  return line.substr(0, CapturingStream::kLongestLine - ending.size()) + ending;
}

// Whether a header line is a Range header, in any letter case.
bool IsRangeLine(const std::string& line) {
  static const char kRange[] = "range";
  const size_t colon = line.find(':');
  // sizeof counts the terminating zero, so the colon must stand at index 5; a line without a colon
  // fails here too.
  if (colon != sizeof(kRange) - 1) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != kRange[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool CapturingStream::ReadAvailable() {
  // Drops the consumed bytes first, so that the limit below counts unread ones only.
  if (offset_ > 0) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  while (buffer_.size() < kLongestHead) {
    const size_t had = buffer_.size();
    buffer_.resize(had + kReadChunk);
    ssize_t n;
    do {
      n = recv(fd_, &buffer_[had], kReadChunk, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == 0) return false;
    // Having nothing more to read for now is the normal end of this loop; other errors count as a
    // failed connection.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

bool CapturingStream::HasWholeHead() const {
  if (fitted_offset_ < fitted_.size()) return true;
  const size_t buffered = buffer_.size() - offset_;
  // A head that reaches the limit counts as whole because Capture() cuts it there and needs no
  // further bytes.
  return buffered >= kLongestHead ||
         buffer_.find("\r\n\r\n", offset_) != std::string::npos;
}

void CapturingStream::Capture() {
  // Stops right after the head's last byte, so body bytes stay in buffer_ for read().
  while (capturing_ && offset_ < buffer_.size()) {
    const char c = buffer_[offset_++];
    head_->push_back(c);
    if (c == '\n') {
      const size_t start = line_start_;
      const std::string line = head_->substr(start);
      // A start of 0 marks the request line. After the 16 bytes of "GET / HTTP/1.1\r\n",
      // line_start_ is 16 and the lines that follow are treated as headers.
      if (start == 0 || !IsRangeLine(line)) fitted_ += Fitted(line, start == 0);
      line_start_ = head_->size();
      // The blank line ends the head unless it would be the request line.
      if (line == "\r\n" && start > 0) capturing_ = false;
    } else if (head_->size() >= kLongestHead) {
      // The cut falls inside a line, whose bytes so far are passed on as they are, without
      // Fitted().
      fitted_ += head_->substr(line_start_);
      capturing_ = false;
    }
  }
}

ssize_t CapturingStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default SIGPIPE
    // would end the process. The count returned may be less than `size`.
    n = send(fd_, ptr, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void CapturingStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  Endpoint(fd_, true, ip, port);
}

void CapturingStream::get_local_ip_and_port(std::string& ip, int& port) const {
  Endpoint(fd_, false, ip, port);
}

}  // namespace tambex_tools

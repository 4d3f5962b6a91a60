/*
 * Drives one HTTP/1.1 connection over a socket and cuts the incoming byte stream into answers.
 * Fill appends whatever arrives to input_, and Read, with ReadChunks for chunked bodies, takes one
 * answer off its front. Bytes beyond that answer stay in input_ for the next Read, which is what
 * lets pipelined requests work, so answers have to be read in the order their requests went out.
 */
#include "raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "header_text.h"

namespace tambex_nginx_test {
namespace {

constexpr int kReadTimeoutMs = 10000;

using tambex_harness::SameName;

}  // namespace

std::vector<std::string> RawResponse::Values(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& header : headers) {
    if (SameName(header.first, name)) values.push_back(header.second);
  }
  return values;
}

// A missing header and one with an empty value both give ""; Values tells them apart.
std::string RawResponse::Value(const std::string& name) const {
  std::vector<std::string> values = Values(name);
  return values.empty() ? std::string() : values.front();
}

std::unique_ptr<RawConnection> RawConnection::Connect(
    uint16_t port, std::string* error, const std::string& address) {
  sockaddr_storage storage = {};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // inet_pton returns 1 only for a valid literal of the family, so the text itself picks IPv4 or
  // IPv6. A host name such as "localhost" is refused, not resolved.
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    *error = "not an address: " + address;
    return nullptr;
  }
  // Close-on-exec keeps programs the test starts from inheriting the socket, as an inherited copy
  // would hold the connection open after the destructor's close.
  int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    *error = std::string("connect: ") + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<RawConnection>(new RawConnection(fd));
}

RawConnection::~RawConnection() { close(fd_); }

bool RawConnection::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL makes a
    // write to a closed peer fail here instead of raising SIGPIPE, which would end the test
    // process.
    ssize_t n =
        send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Adds one piece of at most 16384 bytes, which may be part of an answer or several, so callers
// loop until input_ holds what they need. The timeout covers each wait, not a whole answer.
bool RawConnection::Fill(std::string* error) {
  pollfd p = {fd_, POLLIN, 0};
  if (poll(&p, 1, kReadTimeoutMs) <= 0) {
    *error = "no answer within 10 s";
    return false;
  }
  char chunk[16384];
  ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    *error = "connection closed";
    return false;
  }
  input_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool RawConnection::Read(RawResponse* response, std::string* error) {
  std::size_t head_end;
  while ((head_end = input_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(error)) return false;
  }
  std::string head = input_.substr(0, head_end);
  input_.erase(0, head_end + 4);

  *response = RawResponse();
  std::size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  std::size_t space = status_line.find(' ');
  if (space == std::string::npos) {
    *error = "bad status line: " + status_line;
    return false;
  }
  // In "HTTP/1.1 200 OK" the space is at 8, and atoi reads from 9 up to the next space: 200.
  response->status = std::atoi(status_line.c_str() + space + 1);
  while (line_end != std::string::npos) {
    std::size_t start = line_end + 2;
    // The head was cut before its final CRLF, so the last header finds no line end; it is still
    // stored, and then the loop stops.
    line_end = head.find("\r\n", start);
    std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos
                                                         : line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = line.find_first_not_of(' ', colon + 1);
    response->headers.emplace_back(
        line.substr(0, colon),
        value == std::string::npos ? std::string() : line.substr(value));
  }

  // An interim (1xx) answer is a head alone.
  if (response->status >= 100 && response->status < 200) return true;
  if (response->Value("Transfer-Encoding") == "chunked") {
    return ReadChunks(&response->body, error);
  }
  std::string length = response->Value("Content-Length");
  if (length.empty()) {
    while (Fill(error)) {
    }
    // The body was reset above, so the swap also leaves input_ empty.
    response->body.swap(input_);
    return true;
  }
  std::size_t want = std::strtoul(length.c_str(), nullptr, 10);
  while (input_.size() < want) {
    if (!Fill(error)) return false;
  }
  // With a length of 5 and 12 bytes buffered, 5 become the body and 7 stay for the next Read.
  response->body = input_.substr(0, want);
  input_.erase(0, want);
  return true;
}

bool RawConnection::ReadChunks(std::string* body, std::string* error) {
  for (;;) {
    std::size_t line_end;
    while ((line_end = input_.find("\r\n")) == std::string::npos) {
      if (!Fill(error)) return false;
    }
    // strtoul stops at the first character that is no hex digit: "1a\r\n" gives 26, and the loop
    // below then waits for 28 bytes, the chunk and its CRLF.
    const std::size_t size = std::strtoul(input_.c_str(), nullptr, 16);
    input_.erase(0, line_end + 2);
    // the chunk and its CRLF; the last (empty) one ends with an empty line
    while (input_.size() < size + 2) {
      if (!Fill(error)) return false;
    }
    body->append(input_, 0, size);
    input_.erase(0, size + 2);
    if (size == 0) return true;
  }
}

bool RawConnection::Get(const std::string& target,
                        const std::string& header_lines, RawResponse* response,
                        std::string* error) {
  if (!Send("GET " + target + " HTTP/1.1\r\n" + header_lines + "\r\n")) {
    *error = "send failed";
    return false;
  }
  return Read(response, error);
}

bool RawConnection::PeerClosed(int timeout_ms) {
  pollfd p = {fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char byte;
  // Peeking leaves a waiting byte for Fill. Unread data means not closed yet; an end of stream (0)
  // or a socket error (-1) counts as closed.
  return recv(fd_, &byte, 1, MSG_PEEK) <= 0;
}

}  // namespace tambex_nginx_test

#include "http_connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace tambex_tools {
namespace {

// A peer that stays silent this long is given up on.
constexpr int kTimeoutSeconds = 30;
// An answer's head larger than this is refused rather than buffered.
constexpr std::size_t kMaxHeadBytes = 1 << 20;
// The protocol's response headers all begin so (matched without case).
constexpr char kProtocolPrefix[] = "x-tambex";

bool HasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool IsSafeRequest(const Request& request) {
  if (request.method.empty() || request.target.empty()) return false;
  if (HasLineBreakOrNul(request.method) || HasLineBreakOrNul(request.target))
    return false;
  if (request.method.find_first_of(" \t") != std::string::npos ||
      request.target.find_first_of(" \t") != std::string::npos)
    return false;
  for (const auto& header : request.headers.headers()) {
    if (header.name.empty() || HasLineBreakOrNul(header.name) ||
        HasLineBreakOrNul(header.value))
      return false;
  }
  return true;
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (LowerAscii(text[i]) != prefix[i]) return false;
  return true;
}

// Whether the comma-separated list `value` holds `token` (lower case).
bool ListHasToken(const std::string& value, const char* token) {
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    std::size_t b = start, e = end;
    while (b < e && (value[b] == ' ' || value[b] == '\t')) ++b;
    while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t')) --e;
    std::string piece;
    for (std::size_t i = b; i < e; ++i) piece += LowerAscii(value[i]);
    if (piece == token) return true;
    start = end + 1;
  }
  return false;
}

std::string Trimmed(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return text.substr(b, e - b);
}

std::size_t ProtocolLineBytes(const net::HttpResponseHeaders& response) {
  std::size_t bytes = 0;
  for (const auto& line : response.lines()) {
    if (StartsWithNoCase(line.name, kProtocolPrefix))
      bytes += line.name.size() + 2 + line.value.size() + 2;
  }
  return bytes;
}

// Methods whose effect is the same however often a request is made
// (RFC 9110, 9.2.2): a host may send such a request again after the server
// has answered it.
bool IsIdempotent(const std::string& method) {
  for (const char* idempotent :
       {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"}) {
    if (method == idempotent) return true;
  }
  return false;
}

// After kSendLastRequestAgain: whether the request may go out again. A 400
// means the server did not process the request (the protocol's rejection
// is one); any other answer means it may have, possibly with headers
// expanded from a dictionary other than the client's.
bool MayResend(const Request& request, int answer_status) {
  return answer_status == 400 || IsIdempotent(request.method);
}

std::string RequestHead(const Request& request,
                        const net::HttpRequestHeaders& headers) {
  return request.method + " " + request.target + " HTTP/1.1\r\n" +
         headers.ToString() + "\r\n";
}

}  // namespace

// An answer as read off the wire, before the plug-in sees it.
struct HttpConnection::Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> lines;
  std::string body;
  bool close = false;  // the server closes the connection after it
};

HttpConnection::HttpConnection(net::ITamBexManager* manager, std::string host,
                               uint16_t port)
    : manager_(manager), host_(std::move(host)), port_(port) {}

HttpConnection::~HttpConnection() { Close(); }

void HttpConnection::Close() {
  if (fd_ < 0) return;
  manager_->StopTamBexConnection(socket_.get());
  ::close(fd_);
  fd_ = -1;
  socket_.reset();
  buffer_.clear();
}

uint16_t HttpConnection::local_port() const {
  if (fd_ < 0) return 0;
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return 0;
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

bool HttpConnection::Connect(std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port_);
  int rc = getaddrinfo(host_.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    *error = "cannot resolve " + host_ + ": " + gai_strerror(rc);
    return false;
  }
  int fd = -1;
  int last_errno = 0;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      last_errno = errno;
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    *error = "cannot connect to " + host_ + ":" + service + ": " +
             std::strerror(last_errno);
    return false;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  timeval timeout{kTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

  fd_ = fd;
  socket_ = std::make_unique<net::ClientSocket>();
  manager_->OpenTamBexConnection(socket_.get());
  buffer_.clear();
  answers_on_connection_ = 0;
  ++connections_opened_;
  return true;
}

bool HttpConnection::PeerHasClosed() const {
  if (!buffer_.empty()) return true;  // bytes nobody asked for
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  char byte;
  ssize_t n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  return true;  // end of stream, an error, or unasked bytes
}

bool HttpConnection::Send(const Request& request, Exchange* exchange,
                          std::string* error) {
  *exchange = Exchange();
  if (!IsSafeRequest(request)) {
    *error = "request with a line break, NUL or blank where none may be";
    return false;
  }
  if (fd_ >= 0 && PeerHasClosed()) {
    Close();
    if (answers_on_connection_ > 0) exchange->reconnected = true;
  }
  bool resending = false;
  for (;;) {
    if (fd_ < 0 && !Connect(error)) return false;
    // The application's own headers, on every pass: the container of an
    // earlier pass is the plug-in's rewrite, which must never go out again.
    net::HttpRequestHeaders headers = request.headers;
    if (!request.body.empty())
      headers.SetHeader("Content-Length", std::to_string(request.body.size()));
    manager_->CompressRequestHeaders(headers, socket_.get());
    std::string head = RequestHead(request, headers);

    Answer answer;
    Outcome outcome =
        Transact(head, request.body, request.method == "HEAD", &answer, error);
    if (outcome == Outcome::kPeerGone && answers_on_connection_ > 0) {
      // The server closed the kept-alive connection as the request went
      // out; it never read it, so it goes out again on a new one.
      Close();
      exchange->reconnected = true;
      continue;
    }
    if (outcome != Outcome::kAnswered) {
      if (outcome == Outcome::kPeerGone)
        *error = "connection closed without an answer";
      Close();
      return false;
    }
    ++answers_on_connection_;
    if (!resending) {
      exchange->first_wire_head = head;
      exchange->first_wire_head_bytes = head.size();
    }
    exchange->wire_head = std::move(head);

    net::HttpResponseHeaders response(answer.status);
    exchange->dictionary.clear();
    for (const auto& line : answer.lines) {
      response.AddHeader(line.first, line.second);
      if (line.first.size() == 19 &&
          StartsWithNoCase(line.first, "x-tambex-dictionary"))
        exchange->dictionary = line.second;
    }
    std::size_t protocol_bytes = ProtocolLineBytes(response);
    int status = manager_->DecompressResponseHeaders(&response, socket_.get());
    exchange->response_protocol_bytes +=
        protocol_bytes - ProtocolLineBytes(response);
    if (answer.close) Close();
    if (!resending) exchange->host_status = status;
    if (status == net::ITamBexManager::kSendLastRequestAgain && !resending) {
      // This answer is dropped. The request goes out again from the
      // application's headers (the loop copies them anew), on this
      // connection while it is open, else on a new one.
      if (!MayResend(request, answer.status)) {
        exchange->refused_resend = true;
        exchange->status_code = answer.status;
        *error = request.method + " answered " + std::to_string(answer.status) +
                 " and then to be sent again: the server may have acted on "
                 "it with other headers than the application's, so it is "
                 "not sent twice";
        return false;
      }
      resending = true;
      exchange->resent = true;
      continue;
    }
    exchange->status_code = answer.status;
    exchange->response = std::move(response);
    exchange->body = std::move(answer.body);
    return true;
  }
}

HttpConnection::Outcome HttpConnection::Transact(const std::string& head,
                                                 const std::string& body,
                                                 bool head_request,
                                                 Answer* answer,
                                                 std::string* error) {
  if (!WriteAll(head + body)) {
    if (errno == EPIPE || errno == ECONNRESET) return Outcome::kPeerGone;
    *error = std::string("cannot send: ") + std::strerror(errno);
    return Outcome::kFailed;
  }
  return ReadAnswer(head_request, answer, error);
}

bool HttpConnection::WriteAll(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n =
        ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool HttpConnection::Fill(bool* failed) {
  char chunk[16384];
  for (;;) {
    ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // A reset counts as the server closing; a timeout or other error fails.
    *failed = n < 0 && errno != ECONNRESET;
    return false;
  }
}

HttpConnection::Outcome HttpConnection::ReadAnswer(bool head_request,
                                                   Answer* answer,
                                                   std::string* error) {
  bool got_bytes = false;
  for (;;) {  // informational answers (1xx) are skipped
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (buffer_.size() > kMaxHeadBytes) {
        *error = "answer head too large";
        return Outcome::kFailed;
      }
      bool failed = false;
      if (!Fill(&failed)) {
        if (!failed && !got_bytes && buffer_.empty()) return Outcome::kPeerGone;
        *error = failed ? std::string("cannot read: ") + std::strerror(errno)
                        : "connection closed inside an answer's head";
        return Outcome::kFailed;
      }
      got_bytes = true;
    }
    std::string head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);

    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    if (status_line.compare(0, 7, "HTTP/1.") != 0 || status_line.size() < 12 ||
        status_line[8] != ' ') {
      *error = "bad status line: " + status_line;
      return Outcome::kFailed;
    }
    answer->status = std::atoi(status_line.c_str() + 9);
    bool http10 = status_line[7] == '0';
    answer->lines.clear();
    for (std::size_t pos = line_end + 2; pos < head.size();) {
      std::size_t next = head.find("\r\n", pos);
      std::string line = head.substr(pos, next - pos);
      pos = next + 2;
      std::size_t colon = line.find(':');
      if (colon == std::string::npos || colon == 0) {
        *error = "bad header line: " + line;
        return Outcome::kFailed;
      }
      answer->lines.emplace_back(line.substr(0, colon),
                                 Trimmed(line.substr(colon + 1)));
    }
    if (answer->status >= 100 && answer->status < 200) continue;

    bool keep_alive = !http10;
    for (const auto& line : answer->lines) {
      if (!StartsWithNoCase(line.first, "connection") ||
          line.first.size() != 10)
        continue;
      if (ListHasToken(line.second, "close")) keep_alive = false;
      if (ListHasToken(line.second, "keep-alive")) keep_alive = true;
    }
    answer->close = !keep_alive;
    if (!ReadBody(head_request, answer, error)) return Outcome::kFailed;
    return Outcome::kAnswered;
  }
}

bool HttpConnection::ReadBody(bool head_request, Answer* answer,
                              std::string* error) {
  answer->body.clear();
  if (head_request || answer->status == 204 || answer->status == 304)
    return true;
  const std::string* length = nullptr;
  bool chunked = false;
  for (const auto& line : answer->lines) {
    std::string name;
    for (char c : line.first) name += LowerAscii(c);
    if (name == "transfer-encoding" && ListHasToken(line.second, "chunked"))
      chunked = true;
    if (name == "content-length") length = &line.second;
  }
  if (chunked) return ReadChunked(&answer->body, error);
  if (length != nullptr) {
    if (length->empty() ||
        length->find_first_not_of("0123456789") != std::string::npos ||
        length->size() > 15) {
      *error = "bad Content-Length: " + *length;
      return false;
    }
    return ReadExactly(std::stoull(*length), &answer->body, error);
  }
  // No framing: the body runs to the end of the connection.
  answer->close = true;
  bool failed = false;
  while (Fill(&failed)) {
  }
  if (failed) {
    *error = std::string("cannot read: ") + std::strerror(errno);
    return false;
  }
  answer->body = std::move(buffer_);
  buffer_.clear();
  return true;
}

bool HttpConnection::ReadChunked(std::string* body, std::string* error) {
  for (;;) {
    std::string line;
    if (!ReadLine(&line, error)) return false;
    std::size_t digits = line.find_first_not_of("0123456789abcdefABCDEF");
    std::string size_text = line.substr(0, digits);
    if (size_text.empty() || size_text.size() > 12) {
      *error = "bad chunk size: " + line;
      return false;
    }
    std::size_t size = std::stoull(size_text, nullptr, 16);
    if (size == 0) break;
    if (!ReadExactly(size, body, error)) return false;
    std::string crlf;
    if (!ReadLine(&crlf, error)) return false;
    if (!crlf.empty()) {
      *error = "chunk not followed by CRLF";
      return false;
    }
  }
  for (;;) {  // trailer lines up to the blank line
    std::string line;
    if (!ReadLine(&line, error)) return false;
    if (line.empty()) return true;
  }
}

bool HttpConnection::ReadExactly(std::size_t size, std::string* out,
                                 std::string* error) {
  while (buffer_.size() < size) {
    bool failed = false;
    if (!Fill(&failed)) {
      *error = failed ? std::string("cannot read: ") + std::strerror(errno)
                      : "connection closed inside a body";
      return false;
    }
  }
  out->append(buffer_, 0, size);
  buffer_.erase(0, size);
  return true;
}

bool HttpConnection::ReadLine(std::string* line, std::string* error) {
  std::size_t end;
  while ((end = buffer_.find("\r\n")) == std::string::npos) {
    if (buffer_.size() > kMaxHeadBytes) {
      *error = "line too long";
      return false;
    }
    bool failed = false;
    if (!Fill(&failed)) {
      *error = failed ? std::string("cannot read: ") + std::strerror(errno)
                      : "connection closed inside a chunked body";
      return false;
    }
  }
  *line = buffer_.substr(0, end);
  buffer_.erase(0, end + 2);
  return true;
}

}  // namespace tambex_tools

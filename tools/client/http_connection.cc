/*
 * Sends HTTP/1.1 requests over one kept-alive connection at a time, with a manager rewriting the
 * headers of each request before it goes out and of each answer after it is read. Send() loops
 * over connecting, compressing, Transact() and decompressing, and goes round again when a
 * kept-alive connection was found closed or the manager asks for a repeat. The reading methods all
 * consume the front of buffer_, which carries bytes beyond the current piece over to the next.
 * transport_ and socket_ are created and dropped together, and answers_on_connection_ tells a
 * kept-alive connection from a fresh one.
 */
#include "http_connection.h"

#include <netinet/in.h>
#include <sys/socket.h>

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

// The length is given because the literal would otherwise end at its NUL, and a NUL in `text`
// would go unnoticed.
bool HasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// These texts are pasted into the head as they are. A line break in a value would begin another
// header line, and a blank in the target, as in "/a b", would give the request line four parts
// instead of three. Header values may hold blanks.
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

// Only `text` is folded, so `prefix` must be given in lower case. Callers that mean a whole name
// check its length as well.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (LowerAscii(text[i]) != prefix[i]) return false;
  return true;
}

// Whether the comma-separated list `value` holds `token` (lower case).
bool ListHasToken(const std::string& value, const char* token) {
  // The loop runs up to and including value.size(), so the piece after a last comma is looked at
  // too. At the last piece `end` is the size, and start = end + 1 ends the loop. "Keep-Alive,
  // Close" is compared as "keep-alive" and then "close".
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

// The two 2s stand for ": " and the line's CRLF: a line "x-TAMbex-Stop: 1" counts 13 + 2 + 1 + 2 =
// 18 bytes.
std::size_t ProtocolLineBytes(const net::HttpResponseHeaders& response) {
  std::size_t bytes = 0;
  for (const auto& line : response.lines()) {
    if (StartsWithNoCase(line.name, kProtocolPrefix))
      bytes += line.name.size() + 2 + line.value.size() + 2;
  }
  return bytes;
}

// Methods whose effect is the same however often a request is made: a
// host may send such a request again after the server has answered it.
bool IsIdempotent(const std::string& method) {
  // Method names are case-sensitive, so "get" does not match, and neither does POST.
  for (const char* idempotent :
       {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"}) {
    if (method == idempotent) return true;
  }
  return false;
}

// Whether the request asks for 100 (Continue) before its body.
bool ExpectsContinue(const net::HttpRequestHeaders& headers) {
  for (const auto& header : headers.headers()) {
    if (header.name.size() == 6 && StartsWithNoCase(header.name, "expect") &&
        ListHasToken(header.value, "100-continue"))
      return true;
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

// The last CRLF is the blank line that ends the head; the body, if there is one, follows directly.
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
                               uint16_t port, TlsOptions tls)
    : manager_(manager),
      host_(std::move(host)),
      port_(port),
      tls_(std::move(tls)) {}

// The manager is borrowed, not owned. It must outlive this object, as closing an open connection
// here still calls it.
HttpConnection::~HttpConnection() { Close(); }

void HttpConnection::Close() {
  // transport_ marks whether a connection is open, so a second call does nothing. The manager is
  // told while the socket object it knows still exists. The buffer is emptied so that leftovers
  // are not read as the start of the next connection's answer. answers_on_connection_ is left
  // alone, because Send() reads it after closing.
  if (!transport_) return;
  manager_->StopTamBexConnection(socket_.get());
  transport_.reset();
  socket_.reset();
  buffer_.clear();
}

uint16_t HttpConnection::local_port() const {
  if (!transport_) return 0;
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  if (getsockname(transport_->fd(), reinterpret_cast<sockaddr*>(&address),
                  &size) != 0)
    return 0;
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

bool HttpConnection::Connect(std::string* error) {
  // The manager hears of the connection only once the transport is open, so a failed attempt
  // leaves nothing to stop, and the next Send() simply tries again.
  transport_ =
      Transport::Open(host_, port_, tls_, kTimeoutSeconds * 1000, error);
  if (!transport_) return false;
  socket_ = std::make_unique<net::ClientSocket>();
  manager_->OpenTamBexConnection(socket_.get());
  buffer_.clear();
  answers_on_connection_ = 0;
  ++connections_opened_;
  return true;
}

// Meant for the time between two requests, when a healthy connection has nothing to read: a
// timeout from the Peek that does not wait is therefore the good result. Stray bytes count as
// closed because they would be taken for the next answer.
bool HttpConnection::PeerHasClosed() const {
  if (!buffer_.empty()) return true;  // bytes nobody asked for
  // The end of the stream, an error, or unasked bytes.
  return transport_->Peek(0) != Transport::Status::kTimeout;
}

// Returns true with the final answer in *exchange, or false with *error. After a refused repeat,
// *exchange also holds the status that was answered. The loop ends because Connect() sets the
// answer count to 0, which rules out another retry for a gone peer until an answer has come, and
// because `resending` allows a single repeat for the manager.
bool HttpConnection::Send(const Request& request, Exchange* exchange,
                          std::string* error) {
  *exchange = Exchange();
  if (!IsSafeRequest(request)) {
    *error = "request with a line break, NUL or blank where none may be";
    return false;
  }
  if (transport_ && PeerHasClosed()) {
    Close();
    // The count still belongs to the connection just closed. One that never gave an answer is not
    // reported as a reconnect.
    if (answers_on_connection_ > 0) exchange->reconnected = true;
  }
  bool resending = false;
  for (;;) {
    if (!transport_ && !Connect(error)) return false;
    // The application's own headers, on every pass: the container of an
    // earlier pass is the plug-in's rewrite, which must never go out again.
    net::HttpRequestHeaders headers = request.headers;
    if (!request.body.empty())
      headers.SetHeader("Content-Length", std::to_string(request.body.size()));
    manager_->CompressRequestHeaders(headers, socket_.get());
    std::string head = RequestHead(request, headers);

    Answer answer;
    bool continued = false;
    Outcome outcome =
        Transact(head, request.body, request.method == "HEAD",
                 ExpectsContinue(headers), &answer, &continued, error);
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
    // The first_ fields keep the head of the first pass that got an answer, while wire_head below
    // is overwritten by a repeat. A pass that found the peer gone leaves no trace in either.
    if (!resending) {
      exchange->first_wire_head = head;
      exchange->first_wire_head_bytes = head.size();
    }
    exchange->wire_head = std::move(head);
    exchange->continued = continued;

    net::HttpResponseHeaders response(answer.status);
    exchange->dictionary.clear();
    for (const auto& line : answer.lines) {
      response.AddHeader(line.first, line.second);
      if (line.first.size() == 19 &&
          StartsWithNoCase(line.first, "x-tambex-dictionary"))
        exchange->dictionary = line.second;
    }
    // Counted before and after the manager has worked on the answer, so the difference is what it
    // took out: 60 bytes before and 18 after add 42. The sum runs over a repeat as well, so a
    // dropped answer is included.
    std::size_t protocol_bytes = ProtocolLineBytes(response);
    int status = manager_->DecompressResponseHeaders(&response, socket_.get());
    exchange->response_protocol_bytes +=
        protocol_bytes - ProtocolLineBytes(response);
    // Only now, since the manager needed the socket object just above, and before the repeat
    // below, so that the next pass sees no transport and connects anew.
    if (answer.close) Close();
    if (!resending) exchange->host_status = status;
    // If the manager asks again on the repeat, that is not followed: the second answer goes to the
    // caller.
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

HttpConnection::Outcome HttpConnection::Transact(
    const std::string& head, const std::string& body, bool head_request,
    bool expect_continue, Answer* answer, bool* continued, std::string* error) {
  // Without the expectation, head and body go out in one write. With it, the body is held back
  // until AwaitContinue() has decided.
  const std::string first = expect_continue ? head : head + body;
  Transport::Status sent =
      transport_->Write(first, kTimeoutSeconds * 1000, error);
  if (sent == Transport::Status::kClosed) return Outcome::kPeerGone;
  if (sent != Transport::Status::kOk) return Outcome::kFailed;
  if (expect_continue) {
    // A false from AwaitContinue() can mean an early answer or an error; only the error fills
    // `waited`.
    std::string waited;
    const bool send_body = AwaitContinue(continued, &waited);
    if (!waited.empty()) {
      *error = waited;
      return Outcome::kFailed;
    }
    if (send_body) {
      // A close at this point is a failure and not kPeerGone, so Send() does not repeat a request
      // whose head has already been sent and waited on.
      sent = transport_->Write(body, kTimeoutSeconds * 1000, error);
      if (sent != Transport::Status::kOk) return Outcome::kFailed;
    }
  }
  // When the wait ran out in silence, the body was sent but *continued is still false, so that
  // connection too is given up after its answer.
  Outcome outcome = ReadAnswer(head_request, answer, error);
  // A final answer before the body: the server never read it.
  if (expect_continue && !*continued && outcome == Outcome::kAnswered &&
      !body.empty())
    answer->close = true;
  return outcome;
}

// True means that the body should be sent. Anything in the buffer other than a 100 answer is left
// there for ReadAnswer(), which reads it from its first byte. The text of a timed-out read is
// dropped, since silence is no error here.
bool HttpConnection::AwaitContinue(bool* continued, std::string* error) {
  constexpr int kContinueWaitMs = 1000;
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (buffer_.size() > kMaxHeadBytes) {
      *error = "answer head too large";
      return false;
    }
    std::string ignored;
    Transport::Status status =
        transport_->Read(&buffer_, kContinueWaitMs, &ignored);
    // Silence: the body goes anyway, as a server that ignores the
    // expectation reads it all the same. A close is ReadAnswer's to find.
    if (status != Transport::Status::kOk)
      return status != Transport::Status::kClosed;
  }
  // The 100 answer is removed with its blank line, so that the buffer starts at the next answer.
  // Another status, such as 417, fails both comparisons and stays.
  if (buffer_.compare(0, 12, "HTTP/1.1 100") == 0 ||
      buffer_.compare(0, 12, "HTTP/1.0 100") == 0) {
    buffer_.erase(0, end + 4);
    *continued = true;
    return true;
  }
  return false;  // a final answer (or another interim one) first
}

Transport::Status HttpConnection::Fill(std::string* error) {
  return transport_->Read(&buffer_, kTimeoutSeconds * 1000, error);
}

HttpConnection::Outcome HttpConnection::ReadAnswer(bool head_request,
                                                   Answer* answer,
                                                   std::string* error) {
  // Once this call has read any bytes, a close is an error. kPeerGone is kept for a close with
  // nothing received, as Send() may answer it by sending the request again.
  bool got_bytes = false;
  for (;;) {  // informational answers (1xx) are skipped
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (buffer_.size() > kMaxHeadBytes) {
        *error = "answer head too large";
        return Outcome::kFailed;
      }
      Transport::Status status = Fill(error);
      if (status != Transport::Status::kOk) {
        const bool closed = status == Transport::Status::kClosed;
        if (closed && !got_bytes && buffer_.empty()) return Outcome::kPeerGone;
        if (closed) *error = "connection closed inside an answer's head";
        return Outcome::kFailed;
      }
      got_bytes = true;
    }
    // The head keeps the CRLF of its last line, so each line in the loop below ends in one. An
    // answer without headers leaves only the status line, and the loop does not run.
    std::string head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);

    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    // In "HTTP/1.1 200" the minor version is at index 7, the blank at 8 and the status at 9 to 11,
    // which makes 12 the shortest length. The length is tested before index 8 is read.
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

    // The version sets the default: 1.1 stays open unless told "close", 1.0 closes unless told
    // "keep-alive".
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

// The order of the checks matters. An answer to HEAD may state the length of a body that is not
// sent, and waiting for it would last until the timeout. Chunked framing is preferred to a length,
// and with neither the end of the connection ends the body.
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
    // Digits only and at most 15 of them, so std::stoull can neither meet a sign nor overflow and
    // throw.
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
  Transport::Status status;
  while ((status = Fill(error)) == Transport::Status::kOk) {
  }
  // Only a close marks the end of such a body; after a timeout or an error it cannot be known to
  // be complete.
  if (status != Transport::Status::kClosed) return false;
  answer->body = std::move(buffer_);
  // A moved-from string has no promised content, so it is emptied explicitly before anyone reads
  // the buffer again.
  buffer_.clear();
  return true;
}

bool HttpConnection::ReadChunked(std::string* body, std::string* error) {
  for (;;) {
    std::string line;
    if (!ReadLine(&line, error)) return false;
    // Cuts off whatever follows the size: "1a;x=y" gives "1a", a chunk of 26 bytes. When the whole
    // line is hexadecimal, `digits` is npos and substr() takes all of it. Twelve digits at most
    // keep the value within 48 bits.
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
    // The data of a chunk is followed by its own CRLF, which reads as an empty line. Anything else
    // means that the size was wrong and the next size line would be read from the wrong place.
    if (!ReadLine(&crlf, error)) return false;
    if (!crlf.empty()) {
      *error = "chunk not followed by CRLF";
      return false;
    }
  }
  // Trailers are not kept, but they must be consumed, or they would stand before the next answer's
  // status line.
  for (;;) {  // trailer lines up to the blank line
    std::string line;
    if (!ReadLine(&line, error)) return false;
    if (line.empty()) return true;
  }
}

// Appends, so that ReadChunked() can gather its chunks in one string. Bytes beyond `size` stay in
// the buffer, and a size of 0 succeeds without reading.
bool HttpConnection::ReadExactly(std::size_t size, std::string* out,
                                 std::string* error) {
  while (buffer_.size() < size) {
    Transport::Status status = Fill(error);
    if (status != Transport::Status::kOk) {
      if (status == Transport::Status::kClosed)
        *error = "connection closed inside a body";
      return false;
    }
  }
  out->append(buffer_, 0, size);
  buffer_.erase(0, size);
  return true;
}

// Gives the line without its CRLF. A line already in the buffer is returned without touching the
// transport, and the size limit applies only while no line end has been found.
bool HttpConnection::ReadLine(std::string* line, std::string* error) {
  std::size_t end;
  while ((end = buffer_.find("\r\n")) == std::string::npos) {
    if (buffer_.size() > kMaxHeadBytes) {
      *error = "line too long";
      return false;
    }
    Transport::Status status = Fill(error);
    if (status != Transport::Status::kOk) {
      if (status == Transport::Status::kClosed)
        *error = "connection closed inside a chunked body";
      return false;
    }
  }
  *line = buffer_.substr(0, end);
  buffer_.erase(0, end + 2);
  return true;
}

}  // namespace tambex_tools

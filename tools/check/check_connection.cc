/*
 * Turns the byte stream of a Transport into answers. Read() takes a head with ReadHead(), then a
 * body with ReadBody(), and both draw on input_, which Fill() tops up when it holds too little.
 * Each step removes from input_ the bytes it used, so what arrives early stays there for the next
 * step or the next answer. Send() and Read() clear closed_ when they start, so it speaks of the
 * latest call alone.
 */
#include "check_connection.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "text.h"

namespace tambex_check {
namespace {

using tambex_tools::Transport;

// An answer's body larger than this is a server gone wrong, not a test.
constexpr std::size_t kMaxBodyBytes = 64u << 20;

}  // namespace

std::vector<std::string> Answer::Values(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& header : headers) {
    if (SameName(header.first, name)) values.push_back(header.second);
  }
  return values;
}

// "" can also mean a header that is there with an empty value; Has() tells the two apart.
std::string Answer::Value(const std::string& name) const {
  std::vector<std::string> values = Values(name);
  return values.empty() ? "" : values.front();
}

std::string Answer::Summary() const {
  std::string text = std::to_string(status);
  std::string protocol;
  // With status 200 and the protocol headers A: 1 and B: 2, the text becomes "200 with A: 1 and B:
  // 2".
  for (const auto& header : headers) {
    if (!IsProtocolName(header.first)) continue;
    protocol += protocol.empty() ? " with " : " and ";
    protocol += header.first + ": " + Shorten(header.second, 120);
  }
  return protocol.empty() ? text + " without protocol headers"
                          : text + protocol;
}

std::unique_ptr<CheckConnection> CheckConnection::Open(
    const std::string& host, uint16_t port, const tambex_tools::TlsOptions& tls,
    int timeout_ms, std::string* error) {
  std::unique_ptr<Transport> transport =
      Transport::Open(host, port, tls, timeout_ms, error);
  if (!transport) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<CheckConnection>(
      new CheckConnection(std::move(transport), timeout_ms));
}

CheckConnection::CheckConnection(std::unique_ptr<Transport> transport,
                                 int timeout_ms)
    : transport_(std::move(transport)), timeout_ms_(timeout_ms) {}

CheckConnection::~CheckConnection() = default;

bool CheckConnection::Send(const std::string& bytes, std::string* error) {
  closed_ = false;
  std::string failure;
  Transport::Status status = transport_->Write(bytes, timeout_ms_, &failure);
  if (status == Transport::Status::kOk) return true;
  if (status == Transport::Status::kTimeout) {
    *error = "timed out sending the request";
    return false;
  }
  // A timeout leaves closed_ false, so a caller can tell a slow server from one that has gone.
  closed_ = status == Transport::Status::kClosed;
  *error = "the connection broke while sending (" + failure + ")";
  return false;
}

bool CheckConnection::SendByteByByte(const std::string& bytes,
                                     std::string* error) {
  for (char byte : bytes) {
    if (!Send(std::string(1, byte), error)) return false;
    // A pause between writes, so that the bytes tend to arrive in reads of
    // their own; the case holds however the server's reads fall.
    usleep(200);
  }
  return true;
}

// The timeout counts for each call, not for the whole answer: an answer that comes in pieces gets
// a new wait for each.
bool CheckConnection::Fill(std::string* error) {
  Transport::Status status = transport_->Read(&input_, timeout_ms_, error);
  if (status == Transport::Status::kOk) return true;
  if (status == Transport::Status::kTimeout) {
    *error = "no answer within " + std::to_string(timeout_ms_) + " ms";
  } else if (status == Transport::Status::kClosed) {
    closed_ = input_.empty();
    *error = "the server closed the connection";
  }
  return false;
}

bool CheckConnection::ReadLine(std::string* line, std::string* error) {
  std::size_t end;
  // The search starts from the front again after each Fill(), so a "\r\n" split between two reads
  // is still found.
  while ((end = input_.find("\r\n")) == std::string::npos) {
    if (input_.size() > kMaxBodyBytes) {
      *error = "a line of the answer never ends";
      return false;
    }
    if (!Fill(error)) return false;
  }
  *line = input_.substr(0, end);
  input_.erase(0, end + 2);
  return true;
}

bool CheckConnection::ReadHead(Answer* answer, std::string* error) {
  std::string line;
  if (!ReadLine(&line, error)) return false;
  // "HTTP/1.1 200" is 12 characters long and its status starts at index 9, so the length check
  // keeps the read at that offset inside the line.
  if (line.compare(0, 7, "HTTP/1.") != 0 || line.size() < 12) {
    *error = "the answer is not HTTP/1.x: \"" + Shorten(line, 60) + "\"";
    return false;
  }
  answer->status = std::atoi(line.c_str() + 9);
  answer->headers.clear();
  while (ReadLine(&line, error)) {
    if (line.empty()) return true;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      *error = "a header line of the answer has no colon";
      return false;
    }
    answer->headers.emplace_back(line.substr(0, colon),
                                 Trim(line.substr(colon + 1)));
  }
  return false;
}

bool CheckConnection::ReadBody(Answer* answer, std::string* error) {
  answer->body.clear();
  // These statuses have no body whatever their headers say; a 304 with a Content-Length would
  // otherwise wait for bytes that never come.
  if (answer->status == 204 || answer->status == 304) return true;
  const std::string coding = Lower(answer->Value("Transfer-Encoding"));
  if (coding.find("chunked") != std::string::npos) {
    std::string line;
    while (true) {
      if (!ReadLine(&line, error)) return false;
      // The size is hexadecimal and strtoul stops at the first other character, so "1a;x=y" gives
      // 26 and the chunk extension is ignored.
      std::size_t size = std::strtoul(line.c_str(), nullptr, 16);
      if (size == 0) {
        // Trailer lines are read and dropped up to the empty line. When ReadLine() fails, `line`
        // keeps its earlier text, such as the "0" of the last chunk, and the result is false.
        while (ReadLine(&line, error) && !line.empty()) {
        }
        return line.empty();
      }
      if (answer->body.size() + size > kMaxBodyBytes) {
        *error = "the answer's body is too large";
        return false;
      }
      // The 2 is the "\r\n" after the chunk's data, which must be dropped too or it would be read
      // as the next size line.
      while (input_.size() < size + 2) {
        if (!Fill(error)) return false;
      }
      answer->body.append(input_, 0, size);
      input_.erase(0, size + 2);
    }
  }
  if (answer->Has("Content-Length")) {
    std::size_t size =
        std::strtoul(answer->Value("Content-Length").c_str(), nullptr, 10);
    if (size > kMaxBodyBytes) {
      *error = "the answer's body is too large";
      return false;
    }
    while (input_.size() < size) {
      if (!Fill(error)) return false;
    }
    answer->body = input_.substr(0, size);
    input_.erase(0, size);
    return true;
  }
  // Framed by the end of the connection.
  std::string ignored;
  while (input_.size() <= kMaxBodyBytes && Fill(&ignored)) {
  }
  answer->body.swap(input_);
  input_.clear();
  return true;
}

bool CheckConnection::Read(Answer* answer, std::string* error) {
  closed_ = false;
  answer->interim.clear();
  while (true) {
    Answer head;
    if (!ReadHead(&head, error)) return false;
    // 101 counts as final, since after it the connection no longer carries HTTP/1.1 answers.
    if (head.status >= 100 && head.status < 200 && head.status != 101) {
      answer->interim.push_back(std::move(head));
      continue;
    }
    // Moved out first, because assigning `head` replaces the whole answer, its interim list
    // included.
    std::vector<Answer> interim = std::move(answer->interim);
    *answer = std::move(head);
    answer->interim = std::move(interim);
    return ReadBody(answer, error);
  }
}

bool CheckConnection::PeerClosed(int timeout_ms) {
  // Unread bytes mean there is still something to read, so the transport is not asked.
  if (!input_.empty()) return false;
  return transport_->Peek(timeout_ms) == Transport::Status::kClosed;
}

}  // namespace tambex_check

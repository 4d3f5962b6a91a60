/*
 * Plays a request on the connection its index names and compares the header list the server echoes
 * with the lines that went out on the wire. Play copies the request into the transport's form,
 * sends it, finds the echo in the answer's body or in a header, and hands both lists to
 * RebuildCheck. The connections are the state carried from one request to the next, so the
 * requests of one index have to come in the order they are to be sent.
 */
#include "socket_session.h"

#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "http_connection.h"
#include "rebuild_check.h"
#include "request_builder.h"

namespace tambex_replay {

namespace {

// The header lines of a head as sent.
HeaderList HeadLines(const std::string& head) {
  HeaderList lines;
  // Starting at the first CRLF passes over the request line. For "GET / HTTP/1.1\r\nHost:
  // a\r\n\r\n" the loop takes "Host: a" and stops at the blank line, where the next CRLF follows
  // at once.
  std::string::size_type pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    std::string::size_type end = head.find("\r\n", pos + 2);
    if (end == std::string::npos || end == pos + 2) break;
    std::string line = head.substr(pos + 2, end - pos - 2);
    std::string::size_type colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      // When nothing but blanks follows the colon the search gives npos, and erase then empties
      // the value.
      value.erase(0, value.find_first_not_of(' '));
      lines.push_back({line.substr(0, colon), value});
    }
    pos = end;
  }
  return lines;
}

}  // namespace

SocketSession::SocketSession(net::ITamBexManager* manager, std::string host,
                             uint16_t port, tambex_tools::TlsOptions tls)
    : manager_(manager),
      host_(std::move(host)),
      port_(port),
      tls_(std::move(tls)) {}

SocketSession::~SocketSession() = default;

bool SocketSession::ReadEcho(const std::string& body, HeaderList* headers) {
  // Parsing without exceptions yields a discarded value for text that is not JSON, which the
  // object test turns into false.
  nlohmann::json echo = nlohmann::json::parse(body, nullptr, false);
  if (!echo.is_object()) return false;
  auto list = echo.find("headers");
  if (list == echo.end() || !list->is_array()) return false;
  headers->clear();
  for (const auto& pair : *list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
        !pair[1].is_string()) {
      // Earlier pairs are already appended at this point, so `headers` is meaningful only when the
      // result is true.
      return false;
    }
    headers->push_back(
        {pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  return true;
}

bool SocketSession::FromBase64(const std::string& text, std::string* bytes) {
  bytes->clear();
  uint32_t bits = 0;
  int count = 0;
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  if (text.size() - end > 2) return false;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = text[i];
    int digit;
    if (c >= 'A' && c <= 'Z') {
      digit = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      digit = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      digit = c - '0' + 52;
    } else if (c == '+') {
      digit = 62;
    } else if (c == '/') {
      digit = 63;
    } else {
      return false;
    }
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    if (++count == 4) {
      bytes->push_back(static_cast<char>((bits >> 16) & 0xFF));
      bytes->push_back(static_cast<char>((bits >> 8) & 0xFF));
      bytes->push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
      count = 0;
    }
  }
  // One digit left over carries six bits, too few for a byte. Two carry twelve and three carry
  // eighteen, of which the low four or two are dropped: "TWE=" leaves 19, 22 and 4, that is 79236,
  // and gives the bytes 77 and 97, "Ma".
  if (count == 1) return false;
  if (count == 2) bytes->push_back(static_cast<char>((bits >> 4) & 0xFF));
  if (count == 3) {
    bytes->push_back(static_cast<char>((bits >> 10) & 0xFF));
    bytes->push_back(static_cast<char>((bits >> 2) & 0xFF));
  }
  return true;
}

bool SocketSession::Play(const ReplayRequest& request, Outcome* outcome,
                         std::string* error) {
  if (request.connection >= connections_.size()) {
    // Growing the vector leaves null slots; a connection is made when its index is first played,
    // or played again after a reset.
    connections_.resize(request.connection + 1);
  }
  auto& connection = connections_[request.connection];
  if (!connection) {
    connection = std::make_unique<tambex_tools::HttpConnection>(manager_, host_,
                                                                port_, tls_);
  }
  // The reader fitted the framing headers to the body.
  const HeaderList& sent = request.headers;
  tambex_tools::Request http;
  http.method = request.method;
  http.target = request.target;
  for (const HeaderField& header : sent) {
    http.headers.SetHeader(header.name, header.value);
  }
  http.body = request.body;

  tambex_tools::Exchange exchange;
  const bool answered = connection->Send(http, &exchange, error);
  // A connection is closed after its last request, as a browser lets an
  // idle one go: a server serves as many as it has threads for.
  if (request.last_on_connection) connection.reset();
  // The reset comes before this return so that a last request that failed gives up its connection
  // too.
  if (!answered) return false;
  // The echo of an answer without a body is in a header.
  std::string echo = exchange.body;
  const bool bodiless = request.method == "HEAD" || exchange.status_code == 304;
  for (const auto& line : exchange.response.lines()) {
    if (bodiless && RequestBuilder::Lower(line.name) == "x-echo-request" &&
        !FromBase64(line.value, &echo))
      echo.clear();
  }
  HeaderList received;
  const bool echo_status =
      exchange.status_code == 200 || exchange.status_code == 304;
  if (!echo_status || !ReadEcho(echo, &received)) {
    *error = "the server answered " + std::to_string(exchange.status_code) +
             (echo_status ? " without an echo of the request"
                          : ", not the application's echo");
    return false;
  }
  *outcome = Outcome();
  outcome->resent = exchange.resent;
  outcome->reconnected = exchange.reconnected;
  outcome->first_send_bytes =
      exchange.resent ? exchange.first_wire_head_bytes : 0;
  outcome->wire = HeadLines(exchange.wire_head);
  outcome->dictionary = exchange.dictionary;
  // Both heads count when the request went out twice: a first head of 300 bytes and a second of
  // 420 make 720.
  outcome->protocol_bytes =
      exchange.wire_head.size() +
      (exchange.resent ? exchange.first_wire_head_bytes : 0);
  outcome->response_protocol_bytes = exchange.response_protocol_bytes;
  const HeaderList expected = RebuildCheck::AsCarried(sent, outcome->wire);
  // The server at the other end may be a proxy in front of the application.
  outcome->rebuilt = RebuildCheck::Same(expected, received, &outcome->problem,
                                        RebuildCheck::Hops::kMayChange);
  // True means an echo was read and compared; a mismatch shows in outcome->rebuilt, not in the
  // return value.
  return true;
}

}  // namespace tambex_replay

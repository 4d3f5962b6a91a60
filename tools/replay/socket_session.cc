#include "socket_session.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "http_connection.h"
#include "rebuild_check.h"
#include "request_builder.h"

namespace tambex_replay {

namespace {

// The headers that frame the message are the sender's business: they follow
// what is actually sent.
HeaderList Framed(const HeaderList& headers, const std::string& body) {
  HeaderList out;
  for (const HeaderField& header : headers) {
    const std::string name = RequestBuilder::Lower(header.name);
    if (name == "content-length" || name == "transfer-encoding" ||
        name == "expect") {
      continue;
    }
    out.push_back(header);
  }
  if (!body.empty()) {
    out.push_back({"Content-Length", std::to_string(body.size())});
  }
  return out;
}

// Whether the head as sent carries the protocol's offer.
bool CarriesOffer(const std::string& head) {
  std::string::size_type pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    std::string::size_type end = head.find("\r\n", pos + 2);
    if (end == std::string::npos) break;
    std::string line = head.substr(pos + 2, end - pos - 2);
    std::string::size_type colon = line.find(':');
    if (colon != std::string::npos &&
        RequestBuilder::Lower(line.substr(0, colon)) == "x-tambex") {
      return true;
    }
    pos = end;
  }
  return false;
}

}  // namespace

SocketSession::SocketSession(net::ITamBexManager* manager, std::string host,
                             uint16_t port)
    : manager_(manager), host_(std::move(host)), port_(port) {}

SocketSession::~SocketSession() = default;

bool SocketSession::ReadEcho(const std::string& body, HeaderList* headers) {
  nlohmann::json echo = nlohmann::json::parse(body, nullptr, false);
  if (!echo.is_object()) return false;
  auto list = echo.find("headers");
  if (list == echo.end() || !list->is_array()) return false;
  headers->clear();
  for (const auto& pair : *list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
        !pair[1].is_string()) {
      return false;
    }
    headers->push_back(
        {pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  return true;
}

bool SocketSession::Play(const ReplayRequest& request, Outcome* outcome,
                         std::string* error) {
  if (request.connection >= connections_.size()) {
    connections_.resize(request.connection + 1);
  }
  auto& connection = connections_[request.connection];
  if (!connection) {
    connection = std::make_unique<tambex_tools::HttpConnection>(manager_,
                                                                host_, port_);
  }
  const HeaderList sent = Framed(request.headers, request.body);
  tambex_tools::Request http;
  http.method = request.method;
  http.target = request.target;
  for (const HeaderField& header : sent) {
    http.headers.SetHeader(header.name, header.value);
  }
  http.body = request.body;

  tambex_tools::Exchange exchange;
  if (!connection->Send(http, &exchange, error)) return false;
  HeaderList received;
  if (!ReadEcho(exchange.body, &received)) {
    *error = "the server answered " + std::to_string(exchange.status_code) +
             " without an echo of the request";
    return false;
  }
  *outcome = Outcome();
  outcome->resent = exchange.resent;
  outcome->protocol_bytes = exchange.wire_head.size() +
                            (exchange.resent ? exchange.first_wire_head_bytes
                                             : 0);
  outcome->response_protocol_bytes = exchange.response_protocol_bytes;
  const HeaderList expected = CarriesOffer(exchange.wire_head)
                                  ? RebuildCheck::AsOffered(sent)
                                  : sent;
  outcome->rebuilt =
      RebuildCheck::Same(expected, received, &outcome->problem);
  return true;
}

}  // namespace tambex_replay

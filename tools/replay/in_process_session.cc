#include "in_process_session.h"

#include "byte_counter.h"
#include "host_stand_in/client_socket.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "rebuild_check.h"

namespace tambex_replay {

namespace {

// A host sends a request again at most once.
constexpr int kSends = 2;
constexpr int kSendAgain = 2;  // the plug-in's status asking for a resend

net::HttpRequestHeaders ToHost(const HeaderList& headers) {
  net::HttpRequestHeaders out;
  for (const HeaderField& header : headers) {
    out.SetHeader(header.name, header.value);
  }
  return out;
}

tambex_server::Headers ToServer(const net::HttpRequestHeaders& headers) {
  tambex_server::Headers out;
  for (const auto& header : headers.headers()) {
    out.push_back({header.name, header.value});
  }
  return out;
}

HeaderList FromServer(const tambex_server::Headers& headers) {
  HeaderList out;
  for (const auto& header : headers) out.push_back({header.name, header.value});
  return out;
}

}  // namespace

struct InProcessSession::Connection {
  Connection(const tambex_server::Policy& policy, uint64_t seed)
      : server(policy, seed) {}
  net::ClientSocket socket;
  tambex_server::ServerConnection server;
};

InProcessSession::InProcessSession(net::ITamBexManager* manager,
                                   const tambex_server::Policy& policy)
    : manager_(manager), policy_(policy) {}

InProcessSession::~InProcessSession() {
  for (auto& connection : connections_) {
    if (connection) manager_->StopTamBexConnection(&connection->socket);
  }
}

InProcessSession::Connection& InProcessSession::ConnectionFor(
    std::size_t index) {
  if (index >= connections_.size()) connections_.resize(index + 1);
  if (!connections_[index]) {
    connections_[index] = std::make_unique<Connection>(policy_, index);
    manager_->OpenTamBexConnection(&connections_[index]->socket);
  }
  return *connections_[index];
}

bool InProcessSession::Play(const ReplayRequest& request, Outcome* outcome,
                            std::string* /*error*/) {
  Connection& connection = ConnectionFor(request.connection);
  const net::HttpRequestHeaders application = ToHost(request.headers);
  *outcome = Outcome();
  for (int send = 0; send < kSends; ++send) {
    net::HttpRequestHeaders wire = application;
    manager_->CompressRequestHeaders(wire, &connection.socket);
    outcome->protocol_bytes += ByteCounter::Head(request, wire);
    const bool offer = wire.HasHeader("x-TAMbex");

    tambex_server::Headers received = ToServer(wire);
    const tambex_server::RequestKind kind =
        connection.server.DecodeRequest(received);
    net::HttpResponseHeaders answer(200);
    if (kind == tambex_server::RequestKind::kRejected) {
      answer.set_status_code(400);
      const tambex_server::Header stop =
          tambex_server::ServerConnection::RejectionHeader();
      answer.AddHeader(stop.name, stop.value);
      outcome->response_protocol_bytes +=
          ByteCounter::HeaderLine(stop.name, stop.value);
    } else {
      std::string difference;
      const HeaderList sent = offer ? RebuildCheck::AsOffered(request.headers)
                                    : request.headers;
      outcome->rebuilt =
          RebuildCheck::Same(sent, FromServer(received), &difference);
      if (!outcome->rebuilt) outcome->problem = difference;
      tambex_server::Header header;
      if (connection.server.EncodeResponse(header)) {
        answer.AddHeader(header.name, header.value);
        outcome->response_protocol_bytes +=
            ByteCounter::HeaderLine(header.name, header.value);
      }
    }
    const int status =
        manager_->DecompressResponseHeaders(&answer, &connection.socket);
    if (status != kSendAgain) {
      if (kind == tambex_server::RequestKind::kRejected) {
        outcome->rebuilt = false;
        outcome->problem = "rejected by the server and not sent again";
      }
      return true;
    }
    outcome->resent = true;
  }
  if (outcome->problem.empty()) {
    outcome->rebuilt = false;
    outcome->problem = "the plug-in asked for it again after a resend";
  }
  return true;
}

}  // namespace tambex_replay

/*
 * Plays each request through the plug-in's manager and a server held in the same process, and
 * records the bytes and headers that went between them. Play finds or opens the request's
 * connection, then has SendOnce compress, decode, compare and answer, at most twice. Both ends of
 * a connection are kept from one call to the next, so requests belong in the order they are to be
 * sent. A mismatch or rejection is told in the outcome, not by the return value.
 */
#include "in_process_session.h"

#include "byte_counter.h"
#include "host_stand_in/client_socket.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "rebuild_check.h"
#include "request_builder.h"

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

// Held by pointer in connections_, so the socket, whose address the manager is given, stays put
// when the vector grows.
struct InProcessSession::Connection {
  Connection(const tambex_server::Policy& policy, uint64_t seed)
      : server(policy, seed) {}
  net::ClientSocket socket;
  tambex_server::ServerConnection server;
};

InProcessSession::InProcessSession(net::ITamBexManager* manager,
                                   const tambex_server::Policy& policy)
    : manager_(manager), policy_(policy) {}

// Gaps left by ConnectionFor are null and skipped. The stops come before the members are
// destroyed, so the manager gets sockets that still exist.
InProcessSession::~InProcessSession() {
  for (auto& connection : connections_) {
    if (connection) manager_->StopTamBexConnection(&connection->socket);
  }
}

InProcessSession::Connection& InProcessSession::ConnectionFor(
    std::size_t index) {
  // With no slots yet, index 3 makes four and fills only the last.
  if (index >= connections_.size()) connections_.resize(index + 1);
  if (!connections_[index]) {
    // The index doubles as the server's seed, so a connection number gets the same seed in every
    // run.
    connections_[index] = std::make_unique<Connection>(policy_, index);
    manager_->OpenTamBexConnection(&connections_[index]->socket);
  }
  return *connections_[index];
}

int InProcessSession::SendOnce(const ReplayRequest& request,
                               Connection& connection, Outcome* outcome,
                               bool* served) {
  net::HttpRequestHeaders wire = ToHost(request.headers);
  manager_->CompressRequestHeaders(wire, &connection.socket);
  // Added, not set: a request sent twice pays for both sends, while wire and dictionary below
  // describe the last one only.
  outcome->protocol_bytes += ByteCounter::Head(request, wire);
  outcome->wire.clear();
  for (const auto& field : wire.headers()) {
    outcome->wire.push_back({field.name, field.value});
  }
  outcome->dictionary.clear();

  tambex_server::Headers received = ToServer(wire);
  net::HttpResponseHeaders answer(200);
  tambex_server::Header header;
  *served = connection.server.DecodeRequest(received) !=
            tambex_server::RequestKind::kRejected;
  if (*served) {
    std::string difference;
    const HeaderList sent =
        RebuildCheck::AsCarried(request.headers, outcome->wire);
    // DecodeRequest has worked on `received` in place, so it now holds the application's view.
    if (!RebuildCheck::Same(sent, FromServer(received), &difference)) {
      outcome->problem = difference;
    }
    if (connection.server.EncodeResponse(header)) {
      answer.AddHeader(header.name, header.value);
      if (RequestBuilder::Lower(header.name) == "x-tambex-dictionary") {
        outcome->dictionary = header.value;
      }
    }
  } else {
    // Never reaches the application: the 400 asks for it in full.
    answer.set_status_code(400);
    header = tambex_server::ServerConnection::RejectionHeader();
    answer.AddHeader(header.name, header.value);
  }
  if (answer.HasHeader(header.name)) {
    outcome->response_protocol_bytes +=
        ByteCounter::HeaderLine(header.name, header.value);
  }
  return manager_->DecompressResponseHeaders(&answer, &connection.socket);
}

bool InProcessSession::Play(const ReplayRequest& request, Outcome* outcome,
                            std::string* /*error*/) {
  Connection& connection = ConnectionFor(request.connection);
  *outcome = Outcome();
  bool served = false;
  for (int send = 0; send < kSends; ++send) {
    const int status = SendOnce(request, connection, outcome, &served);
    if (status != kSendAgain) {
      if (!served) outcome->problem = "rejected and not sent again";
      outcome->rebuilt = served && outcome->problem.empty();
      return true;
    }
    // With sends of 300 and 900 bytes, first_send_bytes is 300 and protocol_bytes ends at 1,200.
    if (!outcome->resent) outcome->first_send_bytes = outcome->protocol_bytes;
    outcome->resent = true;
  }
  outcome->rebuilt = false;
  // A difference already noted is kept, as it says more than this message.
  if (outcome->problem.empty()) {
    outcome->problem = "the plug-in asked for it again after a resend";
  }
  return true;
}

}  // namespace tambex_replay

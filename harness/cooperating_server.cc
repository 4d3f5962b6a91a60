/*
 * Passes requests and answers between the host's header containers and one library server
 * connection, one exchange at a time. Receive() converts the wire headers, has the connection
 * decode them in decoded_ and keeps the kind of request; Respond() picks its answer from that kind
 * and from learning_. RecordIds() looks up the answer's names in decoded_, so an answer has to be
 * built before the next request replaces those headers.
 */
#include "cooperating_server.h"

#include <algorithm>
#include <cstdlib>

#include "header_text.h"

namespace tambex_test {

namespace {

using tambex_server::RequestKind;

const char kDictionary[] = "x-TAMbex-Dictionary";

using tambex_harness::SameName;

net::HttpRequestHeaders FromServer(const tambex_server::Headers& headers) {
  net::HttpRequestHeaders request;
  for (const tambex_server::Header& header : headers) {
    request.AppendHeader(header.name, header.value);
  }
  return request;
}

}  // namespace

tambex_server::Policy EveryHeader(const std::string& dictionary_id) {
  tambex_server::Policy policy = tambex_server::Policy::All();
  policy.dictionary_id = dictionary_id;
  return policy;
}

// connection_ is declared after policy_ and seed_, so both are ready when it is built from them.
CooperatingServer::CooperatingServer(tambex_server::Policy policy,
                                     uint64_t seed)
    : policy_(std::move(policy)),
      seed_(seed),
      connection_(
          std::make_unique<tambex_server::ServerConnection>(policy_, seed_)) {}

// policy_ and seed_ are reused, so the new connection is built just like the first. ids_ is
// emptied because its ids came from the old connection, and awaiting_answer_ is reset so that the
// new one is not asked to answer a request it never decoded. saw_offer_ and rejected_ carry on.
void CooperatingServer::Restart() {
  connection_ =
      std::make_unique<tambex_server::ServerConnection>(policy_, seed_);
  ids_.clear();
  awaiting_answer_ = false;
}

net::HttpRequestHeaders CooperatingServer::Receive(
    const net::HttpRequestHeaders& wire) {
  decoded_ = ToServerHeaders(wire);
  last_kind_ = connection_->DecodeRequest(decoded_);
  awaiting_answer_ = true;
  saw_offer_ = saw_offer_ || last_kind_ == RequestKind::kOffer;
  if (last_kind_ == RequestKind::kRejected) {
    ++rejected_;
    decoded_.clear();
    return net::HttpRequestHeaders();
  }
  return FromServer(decoded_);
}

net::HttpResponseHeaders CooperatingServer::Respond() {
  net::HttpResponseHeaders response(200, {{"Content-Type", "text/html"}});
  if (!awaiting_answer_) return response;
  awaiting_answer_ = false;
  tambex_server::Header answer;
  if (last_kind_ == RequestKind::kRejected) {
    connection_->EncodeResponse(answer);
    return net::HttpResponseHeaders(400, {{answer.name, answer.value}});
  }
  if (!learning_) {
    // The answer is not asked for, so the server side gives no ids; only an
    // offer needs one to go on.
    if (last_kind_ == RequestKind::kOffer && connection_->active()) {
      response.AddHeader(kDictionary, connection_->dictionary_id());
    }
    return response;
  }
  if (connection_->EncodeResponse(answer)) {
    if (SameName(answer.name, kDictionary)) RecordIds(answer.value);
    response.AddHeader(answer.name, answer.value);
  }
  return response;
}

void CooperatingServer::RecordIds(const std::string& answer) {
  // "0=Name, 1=Name, D7": each entry names a header the last request sent
  // in full, once.
  std::string::size_type pos = 0;
  // "0=Accept, 1=Host, D7" is cut into "0=Accept", "1=Host" and "D7"; the last has no '=' and is
  // skipped. For the last piece end is the text's size, so pos passes it and the loop stops.
  while (pos < answer.size()) {
    std::string::size_type end = answer.find(", ", pos);
    if (end == std::string::npos) end = answer.size();
    std::string piece = answer.substr(pos, end - pos);
    pos = end + 2;
    std::string::size_type equals = piece.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = piece.substr(equals + 1);
    for (const tambex_server::Header& header : decoded_) {
      if (SameName(header.name, name)) {
        // atoi stops at the '=', so "1=Host" gives 1. An id given again replaces its earlier
        // entry.
        ids_[std::atoi(piece.c_str())] = {header.name, header.value};
        break;
      }
    }
  }
}

tambex_server::Headers ToServerHeaders(const net::HttpRequestHeaders& request) {
  tambex_server::Headers headers;
  headers.reserve(request.size());
  for (const auto& header : request.headers()) {
    headers.push_back(tambex_server::Header{header.name, header.value});
  }
  return headers;
}

// Case is kept and duplicates stay, so a header sent twice gives two lines.
std::vector<std::string> SortedLines(const net::HttpRequestHeaders& headers) {
  std::vector<std::string> lines;
  for (const auto& header : headers.headers()) {
    lines.push_back(header.name + ": " + header.value);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace tambex_test

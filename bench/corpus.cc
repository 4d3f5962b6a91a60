/*
 * Turns the story files into a Corpus and plays it once through the client plug-in and the server
 * library, keeping each exchange as a Step to be replayed later. Callers find the folder with
 * CorpusFolder, load it with ReadCorpus and hand the result to RecordCorpus. A Step points at its
 * request inside the Corpus instead of copying it, so the Corpus has to outlive the steps and its
 * request vector must not change meanwhile.
 */
#include "corpus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host_stand_in/client_socket.h"
#include "k_tambex_manager.h"
#include "request_builder.h"
#include "tambex_server/server_connection.h"
#include "traffic_reader.h"

namespace tambex_bench {

namespace {

constexpr int kStories = 21;   // story_00 to story_20
constexpr int kSendAgain = 2;  // the manager's status asking for a resend

tambex_server::Headers ToServer(const net::HttpRequestHeaders& headers) {
  tambex_server::Headers out;
  for (const auto& header : headers.headers()) {
    out.push_back({header.name, header.value});
  }
  return out;
}

}  // namespace

std::string CorpusFolder(int& argc, char** argv) {
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
      folder = argv[i + 1];
      // Runs up to j + 2 == argc so that the null after the last argument moves down too. With
      // argc 4 and `prog --corpus DIR x`, argv[1] becomes `x`, argv[2] becomes null and argc ends
      // at 2.
      for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  }
  if (folder.empty()) {
    const char* env = std::getenv("TAMBEX_CORPUS");
    if (env != nullptr) folder = env;
  }
  return folder;
}

bool ReadCorpus(const std::string& folder, Corpus* out, std::string* error) {
  std::vector<std::string> paths;
  for (int i = 0; i < kStories; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "/story_%02d.json", i);
    paths.push_back(folder + name);
  }
  tambex_replay::Traffic traffic;
  if (!tambex_replay::TrafficReader::Read(paths, &traffic, error)) return false;
  for (const auto& request : traffic.requests) {
    CorpusRequest r;
    r.connection = request.connection;
    for (const auto& header : request.headers) {
      r.headers.SetHeader(header.name, header.value);
    }
    for (const auto& header : request.http2_headers) {
      r.http2_headers.emplace_back(
          tambex_replay::RequestBuilder::Lower(header.name), header.value);
    }
    // Requests are appended while the connection count is overwritten, so `out` has to arrive
    // empty. A failed read returns before this loop and leaves it untouched.
    out->requests.push_back(std::move(r));
  }
  out->connections = traffic.connection_labels.size();
  return true;
}

tambex_server::Policy CorpusPolicy(tambex_server::Policy policy) {
  policy.dictionary_id = "D7corpus";
  return policy;
}

std::vector<Step> RecordCorpus(const Corpus& corpus,
                               const tambex_server::Policy& policy) {
  struct Connection {
    net::ClientSocket socket;
    std::unique_ptr<tambex_server::ServerConnection> server;
  };
  std::vector<Step> steps;
  net::KTamBexManager manager;
  // Sized once and never grown: the manager is handed the address of each socket, which must stay
  // the same for the whole run.
  std::vector<Connection> connections(corpus.connections);
  for (const CorpusRequest& request : corpus.requests) {
    Connection& connection = connections[request.connection];
    // A missing server also marks a connection that has not been opened with the manager yet.
    const bool first = !connection.server;
    if (first) {
      connection.server = std::make_unique<tambex_server::ServerConnection>(
          policy, request.connection);
      manager.OpenTamBexConnection(&connection.socket);
    }
    // At most two sends: a resend request on the second one ends the loop all the same.
    for (int send = 0; send < 2; ++send) {
      Step step;
      step.connection = request.connection;
      step.first_on_connection = first && send == 0;
      step.request = &request.headers;
      net::HttpRequestHeaders wire = request.headers;
      manager.CompressRequestHeaders(wire, &connection.socket);
      step.wire = ToServer(wire);
      // Decoding works on a copy, so that step.wire keeps the request as it was sent.
      tambex_server::Headers received = step.wire;
      tambex_server::Header header;
      if (connection.server->DecodeRequest(received) ==
          tambex_server::RequestKind::kRejected) {
        step.response.set_status_code(400);
        header = tambex_server::ServerConnection::RejectionHeader();
        step.response.AddHeader(header.name, header.value);
      } else {
        step.response.AddHeader("Content-Type", "text/html");
        if (connection.server->EncodeResponse(header)) {
          step.response.AddHeader(header.name, header.value);
        }
      }
      // The plug-in may change the response it reads, and the step must keep the one the server
      // gave.
      net::HttpResponseHeaders copy = step.response;
      const int status =
          manager.DecompressResponseHeaders(&copy, &connection.socket);
      steps.push_back(std::move(step));
      if (status != kSendAgain) break;
    }
  }
  return steps;
}

net::HttpRequestHeaders AsTheHostBuildsIt(
    const net::HttpRequestHeaders& request) {
  net::HttpRequestHeaders built;
  for (const net::HttpRequestHeaders::Header& header : request.headers()) {
    built.AppendHeader(header.name, header.value);
  }
  return built;
}

}  // namespace tambex_bench

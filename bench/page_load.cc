/*
 * Loads the page's requests from a text file and plays them through a client manager, either
 * against a cooperating server or from stored answers. Record compresses a request, lets the
 * server answer it and gives that answer to the manager before the next request, so what one
 * answer teaches can shape the next request. It stores each request uncompressed, and Replay
 * compresses it afresh, so a replay needs a manager in the same starting state.
 */
#include "page_load.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "cooperating_server.h"

namespace tambex_bench {

const std::vector<net::HttpRequestHeaders>& PageRequests() {
  static const std::vector<net::HttpRequestHeaders>* requests = [] {
    auto* out = new std::vector<net::HttpRequestHeaders>();
    std::ifstream file(TAMBEX_PAGE_LOAD);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", TAMBEX_PAGE_LOAD);
      std::exit(1);
    }
    std::string line;
    net::HttpRequestHeaders request;
    auto flush = [&] {
      if (!request.empty()) out->push_back(request);
      request = net::HttpRequestHeaders();
    };
    while (std::getline(file, line)) {
      if (!line.empty() && line[0] == '#') continue;
      std::string::size_type colon = line.find(": ");
      // Any line without ": " ends the current request. Several in a row add nothing, because
      // flush skips an empty request.
      if (colon == std::string::npos) {
        flush();
        continue;
      }
      request.SetHeader(line.substr(0, colon), line.substr(colon + 2));
    }
    // The file may end without a blank line, so the last request is still pending here.
    flush();
    return out;
  }();
  return *requests;
}

Conversation Record(const std::vector<net::HttpRequestHeaders>& requests,
                    int rounds, int learn_answers) {
  Conversation conversation;
  net::KTamBexManager manager;
  net::ClientSocket socket;
  tambex_test::CooperatingServer server;
  manager.OpenTamBexConnection(&socket);
  int answers = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& request : requests) {
      net::HttpRequestHeaders wire = request;
      manager.CompressRequestHeaders(wire, &socket);
      conversation.wire_bytes += wire.WireSize();
      // With learn_answers 1, the first answer tests 0 < 1 and learns, the second tests 1 < 1 and
      // does not. A negative value keeps learning on throughout.
      server.set_learning(learn_answers < 0 || answers++ < learn_answers);
      server.Receive(wire);
      net::HttpResponseHeaders response = server.Respond();
      for (const auto& line : response.lines()) {
        if (line.name.compare(0, 8, "x-TAMbex") == 0) {
          conversation.response_bytes +=
              line.name.size() + line.value.size() + 4;
        }
      }
      conversation.requests.push_back(request);
      conversation.responses.push_back(response);
      net::HttpResponseHeaders copy = response;
      manager.DecompressResponseHeaders(&copy, &socket);
    }
  }
  return conversation;
}

void Replay(const Conversation& conversation, net::KTamBexManager& manager,
            net::ClientSocket* socket) {
  for (std::size_t i = 0; i < conversation.requests.size(); ++i) {
    net::HttpRequestHeaders wire = conversation.requests[i];
    manager.CompressRequestHeaders(wire, socket);
    net::HttpResponseHeaders response = conversation.responses[i];
    manager.DecompressResponseHeaders(&response, socket);
  }
}

}  // namespace tambex_bench

// The benchmarks' page load: its requests, and the answers the server
// library gives when the page is loaded on a fresh connection.

#ifndef BENCH_PAGE_LOAD_H_
#define BENCH_PAGE_LOAD_H_

#include <string>
#include <vector>

#include "host_stand_in/client_socket.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "k_tambex_manager.h"

namespace tambex_bench {

// The requests of page_load.txt, in order. Exits with a message when the
// file cannot be read.
const std::vector<net::HttpRequestHeaders>& PageRequests();

// A recorded conversation: the answers to `requests`, sent in order on a
// fresh connection, from the server library giving an id to every header
// that may have one (dictionary id "D7"). Replaying them needs no server,
// so nothing but the library allocates during a replay.
struct Conversation {
  std::vector<net::HttpRequestHeaders> requests;
  std::vector<net::HttpResponseHeaders> responses;
  std::size_t wire_bytes = 0;      // request header bytes with the protocol
  std::size_t response_bytes = 0;  // protocol header bytes in responses
};

// Records the page loaded `rounds` times; when `learn_answers` is not
// negative, only that many of the first answers give ids.
Conversation Record(const std::vector<net::HttpRequestHeaders>& requests,
                    int rounds, int learn_answers = -1);

// Replays `conversation` on `socket` of `manager`.
void Replay(const Conversation& conversation, net::KTamBexManager& manager,
            net::ClientSocket* socket);

}  // namespace tambex_bench

#endif  // BENCH_PAGE_LOAD_H_

// The benchmarks' real traffic: request stories of the hpack-test-case
// corpus, one connection per story and authority as the replay tool groups
// them, answered by the server library.
//
// The corpus is read from where it lies (a folder given on the command line
// or in TAMBEX_CORPUS); nothing of it is kept in the repository.

#ifndef BENCH_CORPUS_H_
#define BENCH_CORPUS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "tambex_server/header.h"
#include "tambex_server/policy.h"

namespace tambex_bench {

// One request of the corpus: as an HTTP/1.1 application hands it to the
// host (Host first), and the header list HTTP/2 sends for it, names in lower
// case, for nghttp2.
struct CorpusRequest {
  std::size_t connection = 0;
  net::HttpRequestHeaders headers;
  std::vector<std::pair<std::string, std::string>> http2_headers;
};

struct Corpus {
  std::vector<CorpusRequest> requests;  // in the order they are sent
  std::size_t connections = 0;
};

// The folder named by `--corpus DIR` in argv (the argument is taken out of
// argv), else by TAMBEX_CORPUS; empty when neither names one.
std::string CorpusFolder(int& argc, char** argv);

// Reads story_00.json to story_20.json of `folder`. False with `*error`
// when a story is missing or unreadable.
bool ReadCorpus(const std::string& folder, Corpus* out, std::string* error);

// `policy` with a fixed dictionary id of the usual length, so that every
// run sends the same bytes.
tambex_server::Policy CorpusPolicy(tambex_server::Policy policy);

// A copy of `request` built as the host builds a request, one header
// after another, so that its container has the room for one more header
// that a host's grown container has. A plain copy is built to its exact
// size, and setting the protocol's header on it would move every header
// to a new block on each request, a cost no host pays.
net::HttpRequestHeaders AsTheHostBuildsIt(
    const net::HttpRequestHeaders& request);

// One exchange as the client saw it: the request the application handed
// over and the response the server gave, before the plug-in read it. A
// request sent again after status 2 is a further step.
struct Step {
  std::size_t connection = 0;
  bool first_on_connection = false;
  const net::HttpRequestHeaders* request = nullptr;
  // The request as the plug-in sent it and the server received it.
  tambex_server::Headers wire;
  net::HttpResponseHeaders response;
};

// The corpus played on fresh connections of one manager against the server
// library under `policy`, in corpus order. Replaying the steps needs no
// server: the plug-in then sends exactly the requests it sent here.
std::vector<Step> RecordCorpus(const Corpus& corpus,
                               const tambex_server::Policy& policy);

}  // namespace tambex_bench

#endif  // BENCH_CORPUS_H_

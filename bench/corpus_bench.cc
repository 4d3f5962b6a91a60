// The client's cost per call on real request traffic, side by side with
// nghttp2's HPACK on the same requests: compress against deflate, parse
// against inflate (the answer to the offer against the first block of a
// connection, later ones against later blocks), the cost of stopping a
// connection, and the memory each connection holds after the stories
// against a deflater that saw the same requests. The server library's
// decode against inflate, its encode against deflate, and the memory each
// server connection holds after the stories against an inflater's. The
// server is played on its connection core as the C interface drives it
// (header views in, every decoded header read as a view), under the same
// policy the steps were recorded with, which the C interface cannot set.
//
// Usage: tambex_corpus_bench [--corpus DIR] [--policy all|default]
//                            [--rounds N]
// DIR (else TAMBEX_CORPUS) holds the hpack-test-case request stories 00-20.
// Prints one "key value" line per figure: calls and median nanoseconds per
// call of each kind, bytes per connection. Instructions per call come from
// running it under callgrind: each kind of call goes through its own
// out-of-line function named Corpus* (scripts/bench.sh --corpus reads them).

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection_core.h"
#include "corpus.h"
#include "counting_memory.h"
#include "host_stand_in/client_socket.h"
#include "hpack_blocks.h"
#include "k_tambex_manager.h"
#include "tambex_server/server_connection.h"

namespace tambex_bench {

// One call each, kept out of line so that callgrind counts them apart.
__attribute__((noinline)) void CorpusCompressOffer(
    net::KTamBexManager& manager, net::HttpRequestHeaders& headers,
    net::ClientSocket* socket) {
  manager.CompressRequestHeaders(headers, socket);
}
__attribute__((noinline)) void CorpusCompressLater(
    net::KTamBexManager& manager, net::HttpRequestHeaders& headers,
    net::ClientSocket* socket) {
  manager.CompressRequestHeaders(headers, socket);
}
__attribute__((noinline)) int CorpusParseAnswerToOffer(
    net::KTamBexManager& manager, net::HttpResponseHeaders* headers,
    net::ClientSocket* socket) {
  return manager.DecompressResponseHeaders(headers, socket);
}
__attribute__((noinline)) int CorpusParseLaterDictionary(
    net::KTamBexManager& manager, net::HttpResponseHeaders* headers,
    net::ClientSocket* socket) {
  return manager.DecompressResponseHeaders(headers, socket);
}
__attribute__((noinline)) int CorpusParseLaterPlain(
    net::KTamBexManager& manager, net::HttpResponseHeaders* headers,
    net::ClientSocket* socket) {
  return manager.DecompressResponseHeaders(headers, socket);
}
__attribute__((noinline)) void CorpusStop(net::KTamBexManager& manager,
                                          net::ClientSocket* socket) {
  manager.StopTamBexConnection(socket);
}
// Decodes one request and reads every header the application sees.
__attribute__((noinline)) std::size_t CorpusServerDecodeViews(
    tambex_server::ConnectionCore& core,
    const std::vector<tambex_server::HeaderView>& in) {
  if (core.Decode(in.data(), in.size()) ==
      tambex_server::RequestKind::kRejected) {
    return 0;
  }
  std::size_t bytes = 0;
  for (const tambex_server::DecodedItem& item : core.items()) {
    const tambex_server::HeaderView h =
        item.source >= 0 ? in[static_cast<std::size_t>(item.source)]
                         : core.Pair(item.id);
    bytes += h.name.size() + h.value.size();
  }
  return bytes;
}
__attribute__((noinline)) tambex_server::RequestKind CorpusServerDecodeCpp(
    tambex_server::ServerConnection& connection,
    tambex_server::Headers& headers) {
  return connection.DecodeRequest(headers);
}
__attribute__((noinline)) bool CorpusServerEncodeCpp(
    tambex_server::ServerConnection& connection, tambex_server::Header& out) {
  return connection.EncodeResponse(out);
}
__attribute__((noinline)) bool CorpusServerEncodeViews(
    tambex_server::ConnectionCore& core, std::string_view* name,
    std::string_view* value) {
  return core.Encode(name, value);
}
__attribute__((noinline)) std::size_t CorpusDeflateFirst(
    nghttp2_hd_deflater* deflater, HpackRequest& request,
    std::vector<uint8_t>& block) {
  return DeflateBlock(deflater, request, block);
}
__attribute__((noinline)) std::size_t CorpusDeflateLater(
    nghttp2_hd_deflater* deflater, HpackRequest& request,
    std::vector<uint8_t>& block) {
  return DeflateBlock(deflater, request, block);
}
__attribute__((noinline)) int CorpusInflateFirst(
    nghttp2_hd_inflater* inflater, const std::vector<uint8_t>& b) {
  return InflateBlock(inflater, b.data(), b.size());
}
__attribute__((noinline)) int CorpusInflateLater(
    nghttp2_hd_inflater* inflater, const std::vector<uint8_t>& b) {
  return InflateBlock(inflater, b.data(), b.size());
}

namespace {

using Clock = std::chrono::steady_clock;

// Calls and time of one kind of call in one round.
struct Tally {
  std::size_t calls = 0;
  Clock::duration time{};
};
using Round = std::map<std::string, Tally>;

template <typename Call>
auto Timed(Tally& tally, Call call) {
  const Clock::time_point start = Clock::now();
  auto result = call();
  tally.time += Clock::now() - start;
  ++tally.calls;
  return result;
}

std::size_t g_deflater_bytes = 0;
std::size_t g_inflater_bytes = 0;
nghttp2_mem g_deflater_mem = CountingMem(&g_deflater_bytes);
nghttp2_mem g_inflater_mem = CountingMem(&g_inflater_bytes);

struct Figures {
  std::size_t tambex_bytes = 0;    // held by the plug-in after the stories
  std::size_t deflater_bytes = 0;  // held by the deflaters then
  std::size_t inflater_bytes = 0;  // held by the inflaters then
  std::size_t server_bytes = 0;    // held by the server connections then
};

// The requests of the steps as the server's views.
std::vector<std::vector<tambex_server::HeaderView>> ServerViews(
    const std::vector<Step>& steps) {
  std::vector<std::vector<tambex_server::HeaderView>> out;
  for (const Step& step : steps) {
    out.emplace_back();
    for (const tambex_server::Header& h : step.wire) {
      out.back().push_back({h.name, h.value});
    }
  }
  return out;
}

// The server library on every request the plug-in sent, one connection per
// corpus connection, each decoded request answered.
void PlayServer(
    const std::vector<Step>& steps,
    const std::vector<std::vector<tambex_server::HeaderView>>& requests,
    const tambex_server::Policy& policy, std::size_t connections, Round& round,
    Figures& figures) {
  std::vector<std::unique_ptr<tambex_server::ConnectionCore>> cores(
      connections);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto& core = cores[steps[i].connection];
    if (!core) core = std::make_unique<tambex_server::ConnectionCore>(policy);
    Timed(round["server_decode"],
          [&] { return CorpusServerDecodeViews(*core, requests[i]); });
    std::string_view name, value;
    Timed(round["server_encode"],
          [&] { return CorpusServerEncodeViews(*core, &name, &value); });
  }
  figures.server_bytes = 0;
  for (const auto& core : cores) {
    if (core) figures.server_bytes += core->MemoryUsage();
  }
}

// The same through the C++ interface, which rebuilds each request as
// `Headers` (the copy of the request it is handed is not counted).
void PlayServerCpp(const std::vector<Step>& steps,
                   const tambex_server::Policy& policy, std::size_t connections,
                   Round& round) {
  std::vector<std::unique_ptr<tambex_server::ServerConnection>> servers(
      connections);
  for (const Step& step : steps) {
    auto& server = servers[step.connection];
    if (!server)
      server = std::make_unique<tambex_server::ServerConnection>(policy);
    tambex_server::Headers headers = step.wire;
    Timed(round["server_decode_cpp"],
          [&] { return CorpusServerDecodeCpp(*server, headers); });
    tambex_server::Header answer;
    Timed(round["server_encode_cpp"],
          [&] { return CorpusServerEncodeCpp(*server, answer); });
  }
}

// The plug-in on every step, then every connection stopped.
void PlayClient(const std::vector<Step>& steps, std::size_t connections,
                Round& round, Figures& figures) {
  const std::size_t before = LiveHeapBytes();
  auto manager = std::make_unique<net::KTamBexManager>();
  std::vector<net::ClientSocket> sockets(connections);
  std::vector<bool> open(connections, false);
  for (const Step& step : steps) {
    net::ClientSocket* socket = &sockets[step.connection];
    if (!open[step.connection]) {
      manager->OpenTamBexConnection(socket);
      open[step.connection] = true;
    }
    net::HttpRequestHeaders wire = AsTheHostBuildsIt(*step.request);
    if (step.first_on_connection) {
      Timed(round["compress_offer"], [&] {
        CorpusCompressOffer(*manager, wire, socket);
        return 0;
      });
    } else {
      Timed(round["compress_later"], [&] {
        CorpusCompressLater(*manager, wire, socket);
        return 0;
      });
    }
    net::HttpResponseHeaders response = step.response;
    if (step.first_on_connection) {
      Timed(round["parse_answer_to_offer"], [&] {
        return CorpusParseAnswerToOffer(*manager, &response, socket);
      });
    } else if (response.HasHeader("x-TAMbex-Dictionary")) {
      Timed(round["parse_later_dictionary"], [&] {
        return CorpusParseLaterDictionary(*manager, &response, socket);
      });
    } else {
      Timed(round["parse_later_plain"],
            [&] { return CorpusParseLaterPlain(*manager, &response, socket); });
    }
  }
  figures.tambex_bytes = LiveHeapBytes() - before;
  for (net::ClientSocket& socket : sockets) {
    Timed(round["stop"], [&] {
      CorpusStop(*manager, &socket);
      return 0;
    });
  }
}

// nghttp2 on the same requests: one deflater and one inflater per
// connection, each block inflated as it is deflated.
void PlayHpack(const Corpus& corpus, std::vector<HpackRequest>& hpack,
               Round& round, Figures& figures) {
  const std::size_t deflater_before = g_deflater_bytes;
  const std::size_t inflater_before = g_inflater_bytes;
  std::vector<nghttp2_hd_deflater*> deflaters(corpus.connections, nullptr);
  std::vector<nghttp2_hd_inflater*> inflaters(corpus.connections, nullptr);
  std::vector<uint8_t> block;
  for (std::size_t i = 0; i < corpus.requests.size(); ++i) {
    const std::size_t c = corpus.requests[i].connection;
    const bool first = deflaters[c] == nullptr;
    if (first) {
      nghttp2_hd_deflate_new2(&deflaters[c], 4096, &g_deflater_mem);
      nghttp2_hd_inflate_new2(&inflaters[c], &g_inflater_mem);
    }
    block.resize(nghttp2_hd_deflate_bound(deflaters[c], hpack[i].nv.data(),
                                          hpack[i].nv.size()));
    std::size_t size;
    if (first) {
      size = Timed(round["deflate_first"], [&] {
        return CorpusDeflateFirst(deflaters[c], hpack[i], block);
      });
    } else {
      size = Timed(round["deflate_later"], [&] {
        return CorpusDeflateLater(deflaters[c], hpack[i], block);
      });
    }
    block.resize(size);
    if (first) {
      Timed(round["inflate_first"],
            [&] { return CorpusInflateFirst(inflaters[c], block); });
    } else {
      Timed(round["inflate_later"],
            [&] { return CorpusInflateLater(inflaters[c], block); });
    }
  }
  figures.deflater_bytes = g_deflater_bytes - deflater_before;
  figures.inflater_bytes = g_inflater_bytes - inflater_before;
  for (nghttp2_hd_deflater* d : deflaters) nghttp2_hd_deflate_del(d);
  for (nghttp2_hd_inflater* d : inflaters) nghttp2_hd_inflate_del(d);
}

std::vector<HpackRequest> ToHpack(const Corpus& corpus) {
  std::vector<HpackRequest> out(corpus.requests.size());
  for (std::size_t r = 0; r < corpus.requests.size(); ++r) {
    HpackRequest& h = out[r];
    for (const auto& header : corpus.requests[r].http2_headers) {
      h.names.push_back(header.first);
      h.values.push_back(header.second);
    }
    PointNameValues(h);
  }
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: tambex_corpus_bench [--corpus DIR] [--policy "
               "all|default] [--rounds N]\n");
  return 2;
}

}  // namespace

int CorpusBenchMain(int argc, char** argv) {
  const std::string folder = CorpusFolder(argc, argv);
  std::string policy_name = "all";
  int rounds = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--policy") == 0 && i + 1 < argc) {
      policy_name = argv[++i];
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      return Usage();
    }
  }
  if (policy_name != "all" && policy_name != "default") return Usage();
  if (folder.empty()) {
    std::fprintf(stderr,
                 "tambex_corpus_bench: no corpus: pass --corpus DIR or set "
                 "TAMBEX_CORPUS to the folder of the hpack-test-case request "
                 "stories (story_00.json to story_20.json)\n");
    return 2;
  }
  Corpus corpus;
  std::string error;
  if (!ReadCorpus(folder, &corpus, &error)) {
    std::fprintf(stderr,
                 "tambex_corpus_bench: corpus missing or unreadable: %s\n",
                 error.c_str());
    return 2;
  }
  const tambex_server::Policy policy =
      CorpusPolicy(policy_name == "all" ? tambex_server::Policy::All()
                                        : tambex_server::Policy::Default());
  const std::vector<Step> steps = RecordCorpus(corpus, policy);
  std::vector<HpackRequest> hpack = ToHpack(corpus);
  const std::vector<std::vector<tambex_server::HeaderView>> server_requests =
      ServerViews(steps);

  std::vector<Round> played(static_cast<std::size_t>(rounds));
  Figures figures;
  for (Round& round : played) {
    PlayClient(steps, corpus.connections, round, figures);
    PlayHpack(corpus, hpack, round, figures);
    PlayServer(steps, server_requests, policy, corpus.connections, round,
               figures);
    PlayServerCpp(steps, policy, corpus.connections, round);
  }
  std::printf("policy %s\nrequests %zu\nsteps %zu\nconnections %zu\n",
              policy_name.c_str(), corpus.requests.size(), steps.size(),
              corpus.connections);
  for (const auto& kind : played[0]) {
    std::vector<double> per_call;
    for (Round& round : played) {
      const Tally& tally = round[kind.first];
      per_call.push_back(
          std::chrono::duration<double, std::nano>(tally.time).count() /
          static_cast<double>(tally.calls));
    }
    std::sort(per_call.begin(), per_call.end());
    std::printf("calls %s %zu\nns %s %.1f\n", kind.first.c_str(),
                kind.second.calls, kind.first.c_str(),
                per_call[per_call.size() / 2]);
  }
  std::printf("bytes_per_connection tambex %.0f\n",
              double(figures.tambex_bytes) / double(corpus.connections));
  std::printf("bytes_per_connection deflater %.0f\n",
              double(figures.deflater_bytes) / double(corpus.connections));
  std::printf("bytes_per_connection inflater %.0f\n",
              double(figures.inflater_bytes) / double(corpus.connections));
  std::printf("bytes_per_connection server %.0f\n",
              double(figures.server_bytes) / double(corpus.connections));
  return 0;
}

}  // namespace tambex_bench

int main(int argc, char** argv) {
  return tambex_bench::CorpusBenchMain(argc, argv);
}

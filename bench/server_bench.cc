// The server library's cost against nghttp2's HPACK on the bundled page
// load, as the real client sends it: decoding each request and encoding
// each response against inflating and deflating the same headers, memory
// per connection against an HPACK inflater's, and bytes on the wire against
// plain HTTP/1.1 and HPACK. Times are meant to be read as ratios of
// benchmarks in one run; scripts/bench.sh --instructions counts
// instructions per call instead.

#include <nghttp2/nghttp2.h>

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "counting_memory.h"
#include "host_stand_in/client_socket.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "hpack_blocks.h"
#include "k_tambex_manager.h"
#include "page_load.h"
#include "tambex_server/server_connection.h"
#include "tambex_server/tambex_server.h"

namespace {

using tambex_bench::CountingMem;
using tambex_bench::DeflateBlock;
using tambex_bench::HpackRequest;
using tambex_bench::InflateBlock;
using tambex_bench::LiveHeapBytes;
using tambex_bench::ToHpackRequests;
using tambex_server::Header;
using tambex_server::Headers;
using tambex_server::Policy;
using tambex_server::ServerConnection;

// ------------------------------------------------------- the conversation

// The page load played `rounds` times on one connection by the real client
// against the server library: each request as the server received it, and
// the bytes of every side.
struct Recorded {
  // Requests before compression; entry i here and entry i of `wire` are the same request.
  std::vector<net::HttpRequestHeaders> application;
  std::vector<Headers> wire;
  std::size_t plain_bytes = 0;     // the application's header lines
  std::size_t request_bytes = 0;   // header lines as sent, with the protocol
  std::size_t response_bytes = 0;  // protocol header lines in responses
};

// Converts the client's header list to the server library's type, keeping the order of the
// headers.
Headers ToServer(const net::HttpRequestHeaders& request) {
  Headers headers;
  for (const auto& h : request.headers()) headers.push_back({h.name, h.value});
  return headers;
}

// Each request goes through four steps before the next one starts: client compresses, server
// decodes, server encodes, client reads the answer. With 2 rounds of a 5-request page, `wire`
// holds 10 entries, 0 to 4 from the first round and 5 to 9 from the second; the steady benchmarks
// rely on this layout.
Recorded Record(const Policy& policy, int rounds) {
  Recorded recorded;
  net::KTamBexManager manager;
  net::ClientSocket socket;
  manager.OpenTamBexConnection(&socket);
  ServerConnection server(policy);
  for (int round = 0; round < rounds; ++round) {
    for (const auto& request : tambex_bench::PageRequests()) {
      net::HttpRequestHeaders wire = request;
      manager.CompressRequestHeaders(wire, &socket);
      recorded.application.push_back(request);
      recorded.wire.push_back(ToServer(wire));
      recorded.plain_bytes += request.WireSize();
      recorded.request_bytes += wire.WireSize();
      // The server works on a copy, so the recorded entry stays as it was sent and can be decoded
      // again by the benchmarks.
      Headers decoded = recorded.wire.back();
      server.DecodeRequest(decoded);
      net::HttpResponseHeaders response(200);
      Header answer;
      // When there is nothing to send, the client gets a bare 200 and no response bytes are
      // counted.
      if (server.EncodeResponse(answer)) {
        response.AddHeader(answer.name, answer.value);
        recorded.response_bytes += answer.name.size() + answer.value.size() + 4;
      }
      // Has to happen before the next request is compressed, since later entries of `wire` build
      // on what the client learnt here.
      manager.DecompressResponseHeaders(&response, &socket);
    }
  }
  return recorded;
}

// A fixed dictionary id, so that recorded requests fit any connection.
const char kDictionaryId[] = "D7";

// Changes only its own by-value copy. Recorded requests refer to the dictionary by this id, so a
// connection that replays them must be built from a policy carrying the same one.
Policy WithFixedId(Policy policy) {
  policy.dictionary_id = kDictionaryId;
  return policy;
}
// Built on the first call and kept for the life of the process. Every call returns the same
// object, and TwoRounds depends on that address.
const Policy& DefaultPolicy() {
  static const Policy* policy = new Policy(WithFixedId(Policy::Default()));
  return *policy;
}
// A separate object from DefaultPolicy's, so the two can be told apart by address.
const Policy& AllPolicy() {
  static const Policy* policy = new Policy(WithFixedId(Policy::All()));
  return *policy;
}
// Reads the benchmark's first argument, so a benchmark that calls this must be registered with
// Arg: 0 picks the default policy, any other value the one with ids for all.
const Policy& PolicyOf(const benchmark::State& state) {
  return state.range(0) == 0 ? DefaultPolicy() : AllPolicy();
}

// Chooses by address, not by content: a copy of the default policy would get the recording made
// for AllPolicy. The first call makes both recordings, whichever is asked for, so callers fetch
// theirs before the timed loop.
const Recorded& TwoRounds(const Policy& policy) {
  static const Recorded* with_default =
      new Recorded(Record(DefaultPolicy(), 2));
  static const Recorded* with_all = new Recorded(Record(AllPolicy(), 2));
  return &policy == &DefaultPolicy() ? *with_default : *with_all;
}

// ------------------------------------------------------------------ HPACK

// ---------------------------------------------------------------- C API

// Decodes one request through the C interface and reads every header of
// the request the application sees, as a C server does.
__attribute__((noinline)) std::size_t DecodeWithC(
    tambex_server_conn* conn, const std::vector<tambex_server_header>& in) {
  // A rejected request would make the timing meaningless, so the run stops instead.
  if (tambex_server_decode(conn, in.data(), in.size()) ==
      TAMBEX_SERVER_REJECTED) {
    std::abort();
  }
  // Summing the value lengths gives a result that depends on each header read, which the timed
  // loops pass to DoNotOptimize so that the reads are not dropped.
  std::size_t bytes = 0;
  const std::size_t n = tambex_server_decoded_count(conn);
  for (std::size_t i = 0; i < n; ++i) {
    tambex_server_header h;
    long source;
    tambex_server_decoded_header(conn, i, &h, &source);
    bytes += h.value_len;
  }
  return bytes;
}

// The C headers only point into the strings of `requests`, which must outlive the result and stay
// unchanged. Callers pass recordings from TwoRounds, which are never freed.
std::vector<std::vector<tambex_server_header>> ForC(
    const std::vector<Headers>& requests) {
  std::vector<std::vector<tambex_server_header>> out;
  for (const Headers& request : requests) {
    out.emplace_back();
    for (const Header& h : request) {
      out.back().push_back(
          {h.name.data(), h.name.size(), h.value.data(), h.value.size()});
    }
  }
  return out;
}

// ------------------------------------------------------------ benchmarks

// The whole conversation on a fresh connection per iteration: the page
// load twice, the offer and the ids given in the first round.
void BM_Server_Conversation(benchmark::State& state) {
  const Policy& policy = PolicyOf(state);
  const Recorded& recorded = TwoRounds(policy);
  for (auto _ : state) {
    // Building and destroying the connection is part of the measured time, as is the copy of each
    // request below.
    ServerConnection server(policy);
    for (const Headers& wire : recorded.wire) {
      Headers headers = wire;
      benchmark::DoNotOptimize(server.DecodeRequest(headers));
      Header answer;
      benchmark::DoNotOptimize(server.EncodeResponse(answer));
    }
  }
  state.SetLabel(state.range(0) == 0 ? "default policy" : "ids for all");
}
BENCHMARK(BM_Server_Conversation)->Arg(0)->Arg(1);

void BM_ServerC_Conversation(benchmark::State& state) {
  const Recorded& recorded = TwoRounds(DefaultPolicy());
  // Converted once, outside the timing. The loop passes these arrays straight to the decoder, so
  // unlike the C++ benchmark it has no per-request copy of the headers in its figure.
  const auto requests = ForC(recorded.wire);
  tambex_server_policy* policy = tambex_server_policy_new();
  // The 2 is the length of "D7" and must follow any change to kDictionaryId, or the recorded
  // requests would name a different dictionary from the server's.
  tambex_server_policy_dictionary_id(policy, kDictionaryId, 2);
  for (auto _ : state) {
    tambex_server_conn* conn = tambex_server_conn_new(policy, 0);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      benchmark::DoNotOptimize(DecodeWithC(conn, requests[i]));
      tambex_server_header answer;
      benchmark::DoNotOptimize(tambex_server_encode(conn, &answer));
    }
    // Freed within the iteration, so its cost is timed; the policy is shared by all iterations and
    // goes only after the last connection.
    tambex_server_conn_free(conn);
  }
  tambex_server_policy_free(policy);
}
BENCHMARK(BM_ServerC_Conversation);

void BM_Hpack_Conversation(benchmark::State& state) {
  const Recorded& recorded = TwoRounds(DefaultPolicy());
  std::vector<HpackRequest> requests = ToHpackRequests(recorded.application);
  // One buffer serves every request. A block that does not fit makes nghttp2 return an error, and
  // DeflateBlock aborts.
  std::vector<uint8_t> block(16384);
  std::size_t live = 0;
  nghttp2_mem mem = CountingMem(&live);
  for (auto _ : state) {
    nghttp2_hd_deflater* deflater;
    nghttp2_hd_inflater* inflater;
    // A new pair in each iteration starts with empty dynamic tables, so the first round pays for
    // filling them and the second can refer back to them.
    nghttp2_hd_deflate_new2(&deflater, 4096, &mem);
    nghttp2_hd_inflate_new2(&inflater, &mem);
    for (HpackRequest& request : requests) {
      std::size_t n = DeflateBlock(deflater, request, block);
      // The inflater has to see every block, in the order they were made: its table follows the
      // deflater's, and a skipped block would leave later indexes pointing at the wrong entries.
      benchmark::DoNotOptimize(InflateBlock(inflater, block.data(), n));
    }
    nghttp2_hd_inflate_del(inflater);
    nghttp2_hd_deflate_del(deflater);
  }
}
BENCHMARK(BM_Hpack_Conversation);

// Warm connections: the page load's second round over and over, every
// header with an id where the policy gives one.
void BM_Server_Steady(benchmark::State& state) {
  const Policy& policy = PolicyOf(state);
  const Recorded& recorded = TwoRounds(policy);
  // Half of the recording is one round, because TwoRounds always records two.
  const std::size_t round = recorded.wire.size() / 2;
  ServerConnection server(policy);
  // Plays the whole recording untimed. The second-round requests may use ids handed out in the
  // first, so a server that had not seen that round could not resolve them.
  for (const Headers& wire : recorded.wire) {
    Headers headers = wire;
    server.DecodeRequest(headers);
    Header answer;
    server.EncodeResponse(answer);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    // Cycles through the second half only: with 10 recorded requests `round` is 5, and the indexes
    // run 5, 6, 7, 8, 9, then 5 again. The page needs at least one request, or the modulo would
    // divide by zero.
    Headers headers = recorded.wire[round + i++ % round];
    benchmark::DoNotOptimize(server.DecodeRequest(headers));
    Header answer;
    benchmark::DoNotOptimize(server.EncodeResponse(answer));
  }
  state.SetLabel(state.range(0) == 0 ? "default policy" : "ids for all");
}
BENCHMARK(BM_Server_Steady)->Arg(0)->Arg(1);

void BM_ServerC_Steady(benchmark::State& state) {
  const Recorded& recorded = TwoRounds(DefaultPolicy());
  const auto requests = ForC(recorded.wire);
  const std::size_t round = requests.size() / 2;
  tambex_server_policy* policy = tambex_server_policy_new();
  tambex_server_policy_dictionary_id(policy, kDictionaryId, 2);
  tambex_server_conn* conn = tambex_server_conn_new(policy, 0);
  tambex_server_header answer;
  // Brings the connection to the state the second-round requests expect, as in BM_Server_Steady,
  // before timing starts.
  for (const auto& request : requests) {
    DecodeWithC(conn, request);
    tambex_server_encode(conn, &answer);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeWithC(conn, requests[round + i++ % round]));
    benchmark::DoNotOptimize(tambex_server_encode(conn, &answer));
  }
  tambex_server_conn_free(conn);
  tambex_server_policy_free(policy);
}
BENCHMARK(BM_ServerC_Steady);

void BM_Hpack_Steady(benchmark::State& state) {
  const Recorded& recorded = TwoRounds(DefaultPolicy());
  std::vector<HpackRequest> requests = ToHpackRequests(recorded.application);
  const std::size_t round = requests.size() / 2;
  std::size_t live = 0;
  nghttp2_mem mem = CountingMem(&live);
  nghttp2_hd_deflater* deflater;
  nghttp2_hd_inflater* inflater;
  nghttp2_hd_deflate_new2(&deflater, 4096, &mem);
  nghttp2_hd_inflate_new2(&inflater, &mem);
  std::vector<uint8_t> block(16384);
  // One round is enough to warm both tables, as the application's requests are the same in each
  // round.
  for (std::size_t r = 0; r < round; ++r) {
    std::size_t n = DeflateBlock(deflater, requests[r], block);
    InflateBlock(inflater, block.data(), n);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    // Deflated anew each time rather than replayed from stored blocks, which keeps the two tables
    // in step however long the loop runs. The figure therefore covers both directions.
    std::size_t n =
        DeflateBlock(deflater, requests[round + i++ % round], block);
    benchmark::DoNotOptimize(InflateBlock(inflater, block.data(), n));
  }
  // Both codecs free their memory through `mem`, so they go while it and `live` are still in
  // scope.
  nghttp2_hd_inflate_del(inflater);
  nghttp2_hd_deflate_del(deflater);
}
BENCHMARK(BM_Hpack_Steady);

// Bytes one connection holds after the page load: the server's state
// (heap bytes counted by operator new, and its own estimate) against an
// HPACK inflater and deflater that have seen the same requests.
void BM_Server_Memory(benchmark::State& state) {
  const Policy& policy = PolicyOf(state);
  const Recorded& recorded = TwoRounds(policy);
  std::size_t heap = 0, estimate = 0, inflater_bytes = 0, deflater_bytes = 0;
  std::size_t ids = 0, pairs = 0;
  for (auto _ : state) {
    const std::size_t before = LiveHeapBytes();
    // Placed on the heap so that the connection object's own size is counted along with what it
    // allocates.
    auto server = std::make_unique<ServerConnection>(policy);
    for (const Headers& wire : recorded.wire) {
      Headers headers = wire;
      server->DecodeRequest(headers);
      Header answer;
      server->EncodeResponse(answer);
    }
    // Read while the server is alive and the loop's copies are gone, and before the HPACK requests
    // below are allocated, as those would be counted too.
    heap = LiveHeapBytes() - before;
    estimate = server->MemoryUsage();
    ids = server->ids_given();
    pairs = server->dictionary_bytes();

    std::vector<HpackRequest> requests = ToHpackRequests(recorded.application);
    std::vector<uint8_t> block(16384);
    // Separate counters, so that the inflater and the deflater can be reported apart.
    std::size_t inflater_live = 0, deflater_live = 0;
    nghttp2_mem inflater_mem = CountingMem(&inflater_live);
    nghttp2_mem deflater_mem = CountingMem(&deflater_live);
    nghttp2_hd_deflater* deflater;
    nghttp2_hd_inflater* inflater;
    nghttp2_hd_deflate_new2(&deflater, 4096, &deflater_mem);
    nghttp2_hd_inflate_new2(&inflater, &inflater_mem);
    for (HpackRequest& request : requests) {
      std::size_t n = DeflateBlock(deflater, request, block);
      InflateBlock(inflater, block.data(), n);
    }
    // Taken before the deletes, which give the memory back and bring the counts down.
    inflater_bytes = inflater_live;
    deflater_bytes = deflater_live;
    nghttp2_hd_inflate_del(inflater);
    nghttp2_hd_deflate_del(deflater);
  }
  state.counters["server_heap_bytes"] = heap;
  state.counters["server_estimate_bytes"] = estimate;
  state.counters["server_ids"] = ids;
  state.counters["server_pair_bytes"] = pairs;
  state.counters["hpack_inflater_bytes"] = inflater_bytes;
  state.counters["hpack_deflater_bytes"] = deflater_bytes;
  state.SetLabel(state.range(0) == 0 ? "default policy" : "ids for all");
}
// The results are sizes rather than times, so a single iteration is enough.
BENCHMARK(BM_Server_Memory)->Arg(0)->Arg(1)->Iterations(1);

// A connection whose pairs fill the default bound, against an inflater
// whose table is full (4,096 bytes, HTTP/2's default).
void BM_Server_Memory_Full(benchmark::State& state) {
  const Policy& policy = DefaultPolicy();
  std::size_t heap = 0, pairs = 0, ids = 0, inflater_bytes = 0;
  for (auto _ : state) {
    const std::size_t before = LiveHeapBytes();
    auto server = std::make_unique<ServerConnection>(policy);
    // 40 requests of 20 headers make 800 distinct names. For r = 3 and i = 5 the name is X-Fill-65
    // and the value is forty times 'f'.
    for (int r = 0; r < 40; ++r) {
      // The first request makes the offer; the later ones name the dictionary instead, as a client
      // does once it has been answered.
      Headers request{{r == 0 ? "x-TAMbex" : "x-TAMbex-Entries",
                       r == 0 ? "supported" : kDictionaryId}};
      for (int i = 0; i < 20; ++i) {
        request.push_back({"X-Fill-" + std::to_string(r * 20 + i),
                           std::string(40, static_cast<char>('a' + i))});
      }
      server->DecodeRequest(request);
      Header answer;
      server->EncodeResponse(answer);
    }
    heap = LiveHeapBytes() - before;
    pairs = server->dictionary_bytes();
    ids = server->ids_given();

    std::size_t live = 0;
    nghttp2_mem mem = CountingMem(&live);
    nghttp2_hd_deflater* deflater;
    nghttp2_hd_inflater* inflater;
    // Counted apart from `live`, which must hold the inflater's bytes alone.
    std::size_t deflater_live = 0;
    nghttp2_mem deflater_mem = CountingMem(&deflater_live);
    nghttp2_hd_deflate_new2(&deflater, 4096, &deflater_mem);
    nghttp2_hd_inflate_new2(&inflater, &mem);
    std::vector<uint8_t> block(16384);
    // The same 800 headers in lower case, without the protocol's own. HPACK charges 32 bytes per
    // entry on top of the text, so x-fill-799 costs 10 + 40 + 32 = 82, and 4,096 bytes hold 49
    // such entries; older ones are evicted long before the end.
    for (int r = 0; r < 40; ++r) {
      std::vector<std::string> names, values;
      for (int i = 0; i < 20; ++i) {
        names.push_back("x-fill-" + std::to_string(r * 20 + i));
        values.push_back(std::string(40, static_cast<char>('a' + i)));
      }
      HpackRequest request;
      request.names = names;
      request.values = values;
      // Run only after both assignments, since `nv` must point at the strings inside `request`,
      // and these no longer move.
      for (std::size_t i = 0; i < names.size(); ++i) {
        request.nv.push_back(
            nghttp2_nv{reinterpret_cast<uint8_t*>(request.names[i].data()),
                       reinterpret_cast<uint8_t*>(request.values[i].data()),
                       request.names[i].size(), request.values[i].size(),
                       NGHTTP2_NV_FLAG_NONE});
      }
      std::size_t n = DeflateBlock(deflater, request, block);
      InflateBlock(inflater, block.data(), n);
    }
    inflater_bytes = live;
    nghttp2_hd_inflate_del(inflater);
    nghttp2_hd_deflate_del(deflater);
  }
  state.counters["server_heap_bytes"] = heap;
  state.counters["server_pair_bytes"] = pairs;
  state.counters["server_ids"] = ids;
  state.counters["hpack_inflater_bytes"] = inflater_bytes;
}
BENCHMARK(BM_Server_Memory_Full)->Iterations(1);

// Header bytes of the page load, once (a first visit) and twice (a reload
// on the same connection): plain HTTP/1.1, with the protocol against the
// server library (requests, and the protocol's response headers apart),
// and HPACK.
void BM_Server_WireBytes(benchmark::State& state) {
  const int rounds = static_cast<int>(state.range(0));
  Recorded with_default, with_all;
  std::size_t hpack = 0;
  for (auto _ : state) {
    // Each policy gets its own conversation, as the ids given change both the request and the
    // response bytes.
    with_default = Record(DefaultPolicy(), rounds);
    with_all = Record(AllPolicy(), rounds);
    // Either recording would do here: `application` holds the uncompressed requests, which do not
    // depend on the policy.
    std::vector<HpackRequest> requests =
        ToHpackRequests(with_default.application);
    std::vector<uint8_t> block(16384);
    std::size_t live = 0;
    nghttp2_mem mem = CountingMem(&live);
    nghttp2_hd_deflater* deflater;
    // No inflater is needed, as only the block sizes count. One deflater handles all rounds, so a
    // reload benefits from the table the first visit filled.
    nghttp2_hd_deflate_new2(&deflater, 4096, &mem);
    // Reset so that the total covers one pass, however many iterations are run.
    hpack = 0;
    for (HpackRequest& request : requests) {
      hpack += DeflateBlock(deflater, request, block);
    }
    nghttp2_hd_deflate_del(deflater);
  }
  state.counters["plain_bytes"] = with_default.plain_bytes;
  state.counters["tambex_request_bytes"] = with_default.request_bytes;
  state.counters["tambex_response_bytes"] = with_default.response_bytes;
  state.counters["tambex_all_request_bytes"] = with_all.request_bytes;
  state.counters["tambex_all_response_bytes"] = with_all.response_bytes;
  state.counters["hpack_bytes"] = hpack;
}
// The argument is the number of rounds: 1 for the first visit, 2 for the visit and the reload
// together.
BENCHMARK(BM_Server_WireBytes)->Arg(1)->Arg(2)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

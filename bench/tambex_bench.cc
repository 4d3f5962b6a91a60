// The library's cost against nghttp2's HPACK on one page load: time per
// request, bytes on the wire, memory per connection, how lookups grow with
// the ids of one name, and what a hostile server can make one connection
// hold. Times are meant to be read as ratios of benchmarks in one run.

#include <nghttp2/nghttp2.h>

#include <benchmark/benchmark.h>

#include <cstdio>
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

namespace {

using tambex_bench::Conversation;
using tambex_bench::DeflateBlock;
using tambex_bench::HpackRequest;
using tambex_bench::InflateBlock;
using tambex_bench::LiveHeapBytes;
using tambex_bench::PageRequests;
using tambex_bench::PeakHeapBytes;
using tambex_bench::ResetPeakHeapBytes;
using tambex_bench::ToHpackRequests;

// ---------------------------------------------------------------- HPACK

std::size_t g_hpack_live_bytes = 0;
nghttp2_mem g_counting_mem = tambex_bench::CountingMem(&g_hpack_live_bytes);

std::vector<HpackRequest> HpackPage() {
  return ToHpackRequests(PageRequests());
}

class Deflater {
 public:
  Deflater() { nghttp2_hd_deflate_new2(&deflater_, 4096, &g_counting_mem); }
  ~Deflater() { nghttp2_hd_deflate_del(deflater_); }
  // Deflates one request; returns the block.
  std::vector<uint8_t> Deflate(HpackRequest& request) {
    std::vector<uint8_t> block(nghttp2_hd_deflate_bound(
        deflater_, request.nv.data(), request.nv.size()));
    block.resize(DeflateBlock(deflater_, request, block));
    return block;
  }
  nghttp2_hd_deflater* get() { return deflater_; }

 private:
  nghttp2_hd_deflater* deflater_ = nullptr;
};

class Inflater {
 public:
  Inflater() { nghttp2_hd_inflate_new2(&inflater_, &g_counting_mem); }
  ~Inflater() { nghttp2_hd_inflate_del(inflater_); }
  // Inflates one block; returns the number of headers.
  int Inflate(const std::vector<uint8_t>& block) {
    return InflateBlock(inflater_, block.data(), block.size());
  }

 private:
  nghttp2_hd_inflater* inflater_ = nullptr;
};

void BM_Hpack_Deflate(benchmark::State& state) {
  std::vector<HpackRequest> page = HpackPage();
  Deflater deflater;
  for (auto& request : page) deflater.Deflate(request);  // the table is warm
  std::vector<uint8_t> block(8192);
  std::size_t i = 0;
  for (auto _ : state) {
    HpackRequest& request = page[i++ % page.size()];
    ssize_t n =
        nghttp2_hd_deflate_hd(deflater.get(), block.data(), block.size(),
                              request.nv.data(), request.nv.size());
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_Hpack_Deflate);

void BM_Hpack_Inflate(benchmark::State& state) {
  std::vector<HpackRequest> page = HpackPage();
  Deflater deflater;
  Inflater inflater;
  for (auto& request : page) inflater.Inflate(deflater.Deflate(request));
  std::vector<std::vector<uint8_t>> blocks;
  for (auto& request : page) {
    blocks.push_back(deflater.Deflate(request));
    inflater.Inflate(blocks.back());
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(inflater.Inflate(blocks[i++ % blocks.size()]));
  }
}
BENCHMARK(BM_Hpack_Inflate);

// --------------------------------------------------------------- TAMbex

// A manager with one connection that has played `conversation`.
struct Connection {
  explicit Connection(const Conversation& conversation) {
    manager.OpenTamBexConnection(&socket);
    tambex_bench::Replay(conversation, manager, &socket);
  }
  net::KTamBexManager manager;
  net::ClientSocket socket;
};

// The host hands over its own request, which compression changes; the copy
// is part of every compress figure and is measured alone here.
void BM_CopyRequest(benchmark::State& state) {
  const auto& page = PageRequests();
  std::size_t i = 0;
  for (auto _ : state) {
    net::HttpRequestHeaders wire = page[i++ % page.size()];
    benchmark::DoNotOptimize(wire);
  }
}
BENCHMARK(BM_CopyRequest);

void BM_TamBex_Compress_Init(benchmark::State& state) {
  const auto& page = PageRequests();
  net::KTamBexManager manager;
  net::ClientSocket socket;
  manager.OpenTamBexConnection(&socket);
  std::size_t i = 0;
  for (auto _ : state) {
    net::HttpRequestHeaders wire = page[i++ % page.size()];
    manager.CompressRequestHeaders(wire, &socket);
    benchmark::DoNotOptimize(wire);
  }
}
BENCHMARK(BM_TamBex_Compress_Init);

// How much of each request has ids: 0 all of it (the page played twice),
// 1 what the document request taught, 2 nothing (the offer answered with a
// dictionary id alone).
void BM_TamBex_Compress_Initialized(benchmark::State& state) {
  const auto& page = PageRequests();
  Conversation learnt;
  switch (state.range(0)) {
    case 0:
      learnt = tambex_bench::Record(page, 1);
      state.SetLabel("all headers have ids");
      break;
    case 1:
      learnt = tambex_bench::Record(page, 1, 1);
      state.SetLabel("some headers have ids");
      break;
    default:
      learnt = tambex_bench::Record(page, 1, 0);
      state.SetLabel("no header has an id");
      break;
  }
  Connection connection(learnt);
  std::size_t i = 0;
  for (auto _ : state) {
    net::HttpRequestHeaders wire = page[i++ % page.size()];
    connection.manager.CompressRequestHeaders(wire, &connection.socket);
    benchmark::DoNotOptimize(wire);
  }
}
BENCHMARK(BM_TamBex_Compress_Initialized)->Arg(0)->Arg(1)->Arg(2);

// A response whose dictionary names a dozen headers of the request just
// sent in full.
void BM_TamBex_Decompress_Dictionary(benchmark::State& state) {
  const auto& page = PageRequests();
  Connection connection(tambex_bench::Record(page, 1, 0));
  net::HttpRequestHeaders wire = page[0];
  connection.manager.CompressRequestHeaders(wire, &connection.socket);
  std::string dictionary;
  int id = 1;
  for (const auto& header : page[0].headers()) {
    dictionary += std::to_string(id++) + "=" + header.name + ", ";
  }
  dictionary += "D7, ver_1";
  const net::HttpResponseHeaders response(
      200,
      {{"Content-Type", "text/html"}, {"x-TAMbex-Dictionary", dictionary}});
  for (auto _ : state) {
    net::HttpResponseHeaders copy = response;
    benchmark::DoNotOptimize(connection.manager.DecompressResponseHeaders(
        &copy, &connection.socket));
  }
  state.counters["entries"] = id - 1;
}
BENCHMARK(BM_TamBex_Decompress_Dictionary);

void BM_CopyResponse(benchmark::State& state) {
  const net::HttpResponseHeaders response(
      200, {{"Content-Type", "text/html"},
            {"x-TAMbex-Dictionary",
             "1=Host, 2=Connection, 3=Upgrade-Insecure-Requests, 4=User-Agent, "
             "5=Accept, 6=Sec-Fetch-Site, 7=Sec-Fetch-Mode, 8=Sec-Fetch-Dest, "
             "9=Accept-Encoding, 10=Accept-Language, 11=Cookie, D7, ver_1"}});
  for (auto _ : state) {
    net::HttpResponseHeaders copy = response;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyResponse);

// Header bytes of the whole page: plain HTTP/1.1, with the protocol (the
// offer included, and the protocol's response headers apart), and HPACK.
void BM_WireBytes(benchmark::State& state) {
  const auto& page = PageRequests();
  std::size_t plain = 0, hpack = 0;
  Conversation conversation;
  for (auto _ : state) {
    plain = hpack = 0;
    for (const auto& request : page) plain += request.WireSize();
    conversation = tambex_bench::Record(page, 1);
    std::vector<HpackRequest> hpack_page = HpackPage();
    Deflater deflater;
    for (auto& request : hpack_page) hpack += deflater.Deflate(request).size();
  }
  state.counters["plain_bytes"] = plain;
  state.counters["tambex_bytes"] = conversation.wire_bytes;
  state.counters["tambex_response_bytes"] = conversation.response_bytes;
  state.counters["hpack_bytes"] = hpack;
}
BENCHMARK(BM_WireBytes)->Iterations(1);

// Bytes the library holds for N connections that each learnt the page,
// against one HPACK deflater that has seen it.
void BM_Memory(benchmark::State& state) {
  const auto& page = PageRequests();
  const int connections = static_cast<int>(state.range(0));
  Conversation learnt = tambex_bench::Record(page, 1);
  std::size_t with_manager = 0, held = 0, first = 0, hpack = 0;
  for (auto _ : state) {
    std::size_t before = LiveHeapBytes();
    auto manager = std::make_unique<net::KTamBexManager>();
    with_manager = LiveHeapBytes() - before;
    std::vector<net::ClientSocket> sockets(
        static_cast<std::size_t>(connections));
    std::size_t start = LiveHeapBytes();
    for (auto& socket : sockets) {
      manager->OpenTamBexConnection(&socket);
      tambex_bench::Replay(learnt, *manager, &socket);
      if (&socket == &sockets[0]) first = LiveHeapBytes() - start;
    }
    held = LiveHeapBytes() - start;
    manager.reset();

    std::vector<HpackRequest> hpack_page = HpackPage();
    std::size_t hpack_before = g_hpack_live_bytes;
    Deflater deflater;
    for (auto& request : hpack_page) deflater.Deflate(request);
    hpack = g_hpack_live_bytes - hpack_before;
  }
  state.counters["manager_bytes"] = with_manager;
  state.counters["first_connection_bytes"] = first;
  state.counters["per_further_connection_bytes"] =
      connections > 1 ? double(held - first) / (connections - 1) : 0.0;
  state.counters["per_connection_bytes"] = double(held) / connections;
  state.counters["hpack_deflater_bytes"] = hpack;
}
BENCHMARK(BM_Memory)->Arg(1)->Arg(10)->Arg(100)->Iterations(1);

// A connection whose server gave `ids` values of one custom header an id
// each; the request carries the value learnt last, so the lookup scans
// every id of the name.
void BM_TamBex_Compress_IdsPerName(benchmark::State& state) {
  const int ids = static_cast<int>(state.range(0));
  net::KTamBexManager manager;
  net::ClientSocket socket;
  manager.OpenTamBexConnection(&socket);
  net::HttpRequestHeaders request = PageRequests()[0];
  for (int i = 0; i < ids; ++i) {
    request.SetHeader("X-Variant", "value-" + std::to_string(i));
    net::HttpRequestHeaders wire = request;
    manager.CompressRequestHeaders(wire, &socket);
    net::HttpResponseHeaders answer(
        200,
        {{"x-TAMbex-Dictionary", std::to_string(i + 1) + "=X-Variant, D7"}});
    manager.DecompressResponseHeaders(&answer, &socket);
  }
  for (auto _ : state) {
    net::HttpRequestHeaders wire = request;
    manager.CompressRequestHeaders(wire, &socket);
    benchmark::DoNotOptimize(wire);
  }
}
BENCHMARK(BM_TamBex_Compress_IdsPerName)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// What a hostile server can make one connection hold: `ids` ids in one
// answer to the offer, all for Host (range 1 == 0) or spread over every
// header of the request (range 1 == 1). The request measured then carries
// other values for every header, so each lookup scans all ids of its name.
void BM_TamBex_Hostile(benchmark::State& state) {
  const int ids = static_cast<int>(state.range(0));
  const bool spread = state.range(1) != 0;
  const net::HttpRequestHeaders& offer = PageRequests()[0];
  std::vector<std::string> names;
  for (const auto& header : offer.headers()) names.push_back(header.name);
  std::string dictionary;
  for (int i = 0; i < ids; ++i) {
    dictionary += std::to_string(i + 1) + "=" +
                  (spread ? names[static_cast<std::size_t>(i) % names.size()]
                          : std::string("Host")) +
                  ",";
  }
  dictionary += "D7";

  net::KTamBexManager manager;
  net::ClientSocket socket;
  std::size_t before = LiveHeapBytes();
  manager.OpenTamBexConnection(&socket);
  net::HttpRequestHeaders wire = offer;
  manager.CompressRequestHeaders(wire, &socket);
  net::HttpResponseHeaders answer(200, {{"x-TAMbex-Dictionary", dictionary}});
  manager.DecompressResponseHeaders(&answer, &socket);
  std::size_t held = LiveHeapBytes() - before;

  net::HttpRequestHeaders other;
  for (const auto& header : offer.headers()) {
    other.SetHeader(header.name, header.value + "-other");
  }
  for (auto _ : state) {
    net::HttpRequestHeaders request = other;
    manager.CompressRequestHeaders(request, &socket);
    benchmark::DoNotOptimize(request);
  }
  state.counters["held_bytes"] = held;
  state.counters["bytes_per_id"] = double(held) / ids;
  state.SetLabel(spread ? "spread over the request's names" : "all for Host");
}
BENCHMARK(BM_TamBex_Hostile)
    ->ArgsProduct({{10, 1000, 100000, 1000000}, {0, 1}});

// A server that numbers every new value of a cookie that changes with every
// request: `requests` requests of the page's document on one connection,
// each answered with an id for its cookie. Then the time to compress the
// next one, and what the connection holds.
void BM_TamBex_RotatingCookie(benchmark::State& state) {
  const int requests = static_cast<int>(state.range(0));
  net::HttpRequestHeaders request = PageRequests()[0];
  auto with_cookie = [&request](int i) {
    request.SetHeader("Cookie", "session=" + std::to_string(i) +
                                    "; _ga=GA1.2.1234567890.1700000000");
    return request;
  };
  std::string all_ids;
  int id = 1;
  for (const auto& header : request.headers()) {
    all_ids += std::to_string(id++) + "=" + header.name + ", ";
  }
  std::size_t before = LiveHeapBytes();
  net::KTamBexManager manager;
  net::ClientSocket socket;
  manager.OpenTamBexConnection(&socket);
  for (int i = 0; i < requests; ++i) {
    net::HttpRequestHeaders wire = with_cookie(i);
    manager.CompressRequestHeaders(wire, &socket);
    net::HttpResponseHeaders answer(
        200,
        {{"x-TAMbex-Dictionary",
          (i == 0 ? all_ids : std::to_string(id++) + "=Cookie, ") + "D7"}});
    manager.DecompressResponseHeaders(&answer, &socket);
  }
  std::size_t held = LiveHeapBytes() - before;
  net::HttpRequestHeaders next = with_cookie(requests);
  for (auto _ : state) {
    net::HttpRequestHeaders wire = next;
    manager.CompressRequestHeaders(wire, &socket);
    benchmark::DoNotOptimize(wire);
  }
  state.counters["held_bytes"] = held;
}
BENCHMARK(BM_TamBex_RotatingCookie)->Arg(1000)->Arg(10000)->Arg(100000);

// A dictionary header of 10 MB of commas answering the offer: the most the
// parsing allocates beyond the response it reads.
void BM_TamBex_CommaDictionary(benchmark::State& state) {
  const net::HttpResponseHeaders response(
      200, {{"x-TAMbex-Dictionary", std::string(10 << 20, ',')}});
  std::size_t peak = 0;
  for (auto _ : state) {
    net::KTamBexManager manager;
    net::ClientSocket socket;
    manager.OpenTamBexConnection(&socket);
    net::HttpRequestHeaders wire = PageRequests()[0];
    manager.CompressRequestHeaders(wire, &socket);
    net::HttpResponseHeaders copy = response;
    std::size_t before = LiveHeapBytes();
    ResetPeakHeapBytes();
    benchmark::DoNotOptimize(manager.DecompressResponseHeaders(&copy, &socket));
    peak = PeakHeapBytes() - before;
  }
  state.counters["peak_bytes"] = peak;
}
BENCHMARK(BM_TamBex_CommaDictionary)->Iterations(1);

// One request with a header of 10 MB, then an ordinary one: what the
// connection still holds of it afterwards.
void BM_TamBex_LongHeaderThenShort(benchmark::State& state) {
  const net::HttpRequestHeaders& page = PageRequests()[0];
  net::HttpRequestHeaders long_request = page;
  long_request.SetHeader("X-Long", std::string(10 << 20, 'x'));
  std::size_t held = 0;
  for (auto _ : state) {
    net::KTamBexManager manager;
    net::ClientSocket socket;
    manager.OpenTamBexConnection(&socket);
    tambex_bench::Replay(tambex_bench::Record(PageRequests(), 1), manager,
                         &socket);
    // Each request is a fresh copy, as the host hands them over, so that
    // only the library can keep the long text.
    auto compress = [&](const net::HttpRequestHeaders& request) {
      net::HttpRequestHeaders wire = request;
      manager.CompressRequestHeaders(wire, &socket);
    };
    compress(page);
    std::size_t before = LiveHeapBytes();
    compress(long_request);
    compress(page);
    held = LiveHeapBytes() - before;
  }
  state.counters["held_bytes_after"] = held;
}
BENCHMARK(BM_TamBex_LongHeaderThenShort)->Iterations(1);

// An answer to the offer whose dictionary id is 10 MB long: the size of the
// next request's headers.
void BM_TamBex_LongDictionaryId(benchmark::State& state) {
  const net::HttpRequestHeaders& page = PageRequests()[0];
  std::size_t next_bytes = 0;
  for (auto _ : state) {
    net::KTamBexManager manager;
    net::ClientSocket socket;
    manager.OpenTamBexConnection(&socket);
    net::HttpRequestHeaders wire = page;
    manager.CompressRequestHeaders(wire, &socket);
    net::HttpResponseHeaders answer(
        200,
        {{"x-TAMbex-Dictionary", "1=Host, " + std::string(10 << 20, 'D')}});
    manager.DecompressResponseHeaders(&answer, &socket);
    wire = page;
    manager.CompressRequestHeaders(wire, &socket);
    next_bytes = wire.WireSize();
  }
  state.counters["next_request_bytes"] = next_bytes;
  state.counters["plain_bytes"] = page.WireSize();
}
BENCHMARK(BM_TamBex_LongDictionaryId)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

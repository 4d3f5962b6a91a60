/*
 * Turns request headers into the pointer-and-length arrays nghttp2 takes, and runs its HPACK codec
 * one header block at a time. ToHpackRequests fills each request's own strings with lower-cased
 * names and the values, then has PointNameValues aim `nv` at them. DeflateBlock writes to the
 * front of the caller's buffer and returns the length used, which InflateBlock needs as its input
 * length.
 */
#include "hpack_blocks.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdlib>

namespace tambex_bench {

void PointNameValues(HpackRequest& h) {
  h.nv.clear();
  for (std::size_t i = 0; i < h.names.size(); ++i) {
    h.nv.push_back(nghttp2_nv{reinterpret_cast<uint8_t*>(h.names[i].data()),
                              reinterpret_cast<uint8_t*>(h.values[i].data()),
                              h.names[i].size(), h.values[i].size(),
                              NGHTTP2_NV_FLAG_NONE});
  }
}

std::vector<HpackRequest> ToHpackRequests(
    const std::vector<net::HttpRequestHeaders>& requests) {
  std::vector<HpackRequest> out(requests.size());
  for (std::size_t r = 0; r < requests.size(); ++r) {
    HpackRequest& h = out[r];
    for (const auto& header : requests[r].headers()) {
      std::string name = header.name;
      for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      h.names.push_back(name);
      h.values.push_back(header.value);
    }
    // Must follow the loop: growth of `names` or `values` moves their strings, and a short string
    // may keep its characters inside the object that moved.
    PointNameValues(h);
  }
  return out;
}

std::size_t DeflateBlock(nghttp2_hd_deflater* deflater, HpackRequest& request,
                         std::vector<uint8_t>& block) {
  ssize_t n = nghttp2_hd_deflate_hd(deflater, block.data(), block.size(),
                                    request.nv.data(), request.nv.size());
  if (n < 0) std::abort();
  return static_cast<std::size_t>(n);
}

int InflateBlock(nghttp2_hd_inflater* inflater, const uint8_t* in,
                 std::size_t left) {
  int headers = 0;
  for (;;) {
    nghttp2_nv nv;
    int flags = 0;
    ssize_t n = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, left, 1);
    if (n < 0) std::abort();
    in += n;
    left -= static_cast<std::size_t>(n);
    if (flags & NGHTTP2_HD_INFLATE_EMIT) {
      benchmark::DoNotOptimize(nv.value);
      ++headers;
    }
    if (flags & NGHTTP2_HD_INFLATE_FINAL) {
      nghttp2_hd_inflate_end_headers(inflater);
      return headers;
    }
    // Used-up input ends the loop only when the last call emitted nothing; after an emitted header
    // one more call is needed, as the final flag may still be due.
    if ((flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && left == 0) return headers;
  }
}

}  // namespace tambex_bench

// nghttp2's HPACK codec as the benchmarks drive it: requests in the form
// its deflater takes, and one header block deflated or inflated per call.
//
// DeflateBlock and InflateBlock are kept out of line so that instruction
// counts can be read per call under callgrind.

#ifndef BENCH_HPACK_BLOCKS_H_
#define BENCH_HPACK_BLOCKS_H_

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_stand_in/http_request_headers.h"

namespace tambex_bench {

// One request for nghttp2: names in lower case, as HTTP/2 has them. `nv`
// points into `names` and `values`; the object must not be copied once
// built (move it, or keep it in place).
struct HpackRequest {
  std::vector<std::string> names;
  std::vector<std::string> values;
  std::vector<nghttp2_nv> nv;
};

// Points `request.nv` at its names and values, once they are all in place.
void PointNameValues(HpackRequest& request);

// The requests' headers in order, ready for the deflater.
std::vector<HpackRequest> ToHpackRequests(
    const std::vector<net::HttpRequestHeaders>& requests);

// Deflates one request into `block`, which must be large enough
// (nghttp2_hd_deflate_bound); returns the block's size. Aborts on error.
__attribute__((noinline)) std::size_t DeflateBlock(
    nghttp2_hd_deflater* deflater, HpackRequest& request,
    std::vector<uint8_t>& block);

// Inflates one whole block, handing out every header; returns how many.
// Aborts on error.
__attribute__((noinline)) int InflateBlock(nghttp2_hd_inflater* inflater,
                                           const uint8_t* in, std::size_t left);

}  // namespace tambex_bench

#endif  // BENCH_HPACK_BLOCKS_H_

// What HPACK would send for the same requests: one nghttp2 deflater per
// connection (or whatever the caller numbers) with a 4,096-byte dynamic
// table, and the size of each header block it writes (no frame headers).
// Cookie goes as one field per crumb, split on "; ", as browsers send it
// over HTTP/2.

#ifndef TOOLS_REPLAY_HPACK_COUNTER_H_
#define TOOLS_REPLAY_HPACK_COUNTER_H_

#include <cstddef>
#include <vector>

#include "replay_request.h"

struct nghttp2_hd_deflater;

namespace tambex_replay {

class HpackCounter {
 public:
  HpackCounter() = default;
  ~HpackCounter();
  HpackCounter(const HpackCounter&) = delete;
  HpackCounter& operator=(const HpackCounter&) = delete;

  // Deflates `headers` on connection `connection` (its deflater created on
  // first use) and returns the header block's bytes. Names go as given:
  // the caller lower-cases them. 0 when nghttp2 fails (out of memory).
  std::size_t Deflate(std::size_t connection, const HeaderList& headers);

  // `headers` with each "cookie" value split into its crumbs.
  static HeaderList CookieCrumbs(const HeaderList& headers);

 private:
  std::vector<nghttp2_hd_deflater*> deflaters_;
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_HPACK_COUNTER_H_

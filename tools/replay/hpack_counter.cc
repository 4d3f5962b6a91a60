/*
 * Measures header blocks by really compressing them with nghttp2 and keeping only the size. Each
 * connection's deflater lives on between calls, and its dynamic table makes a block's size depend
 * on the blocks before it, so requests must be passed in sending order.
 */
#include "hpack_counter.h"

#include <nghttp2/nghttp2.h>

#include <cstdint>

namespace tambex_replay {

namespace {
constexpr std::size_t kTableBytes = 4096;
}  // namespace

HpackCounter::~HpackCounter() {
  for (nghttp2_hd_deflater* deflater : deflaters_) {
    if (deflater != nullptr) nghttp2_hd_deflate_del(deflater);
  }
}

HeaderList HpackCounter::CookieCrumbs(const HeaderList& headers) {
  HeaderList out;
  out.reserve(headers.size());
  for (const HeaderField& header : headers) {
    if (header.name != "cookie") {
      out.push_back(header);
      continue;
    }
    std::string::size_type start = 0;
    for (;;) {
      std::string::size_type end = header.value.find("; ", start);
      // On the last crumb end is npos, and substr limits the huge count to what remains: "a=1;
      // b=2" gives "a=1", then "b=2" from offset 5.
      out.push_back({header.name, header.value.substr(start, end - start)});
      if (end == std::string::npos) break;
      start = end + 2;
    }
  }
  return out;
}

std::size_t HpackCounter::Deflate(std::size_t connection,
                                  const HeaderList& given) {
  const HeaderList headers = CookieCrumbs(given);
  if (connection >= deflaters_.size()) deflaters_.resize(connection + 1);
  nghttp2_hd_deflater*& deflater = deflaters_[connection];
  if (deflater == nullptr &&
      nghttp2_hd_deflate_new(&deflater, kTableBytes) != 0) {
    // Left null so that the next call for this connection tries again.
    deflater = nullptr;
    return 0;
  }
  std::vector<nghttp2_nv> nv;
  nv.reserve(headers.size());
  for (const HeaderField& header : headers) {
    // The entries point into the strings of the local headers list, which must stay unchanged
    // until the deflate call returns.
    nv.push_back(nghttp2_nv{
        reinterpret_cast<uint8_t*>(const_cast<char*>(header.name.data())),
        reinterpret_cast<uint8_t*>(const_cast<char*>(header.value.data())),
        header.name.size(), header.value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  std::vector<uint8_t> block(
      nghttp2_hd_deflate_bound(deflater, nv.data(), nv.size()));
  ssize_t written = nghttp2_hd_deflate_hd(deflater, block.data(), block.size(),
                                          nv.data(), nv.size());
  return written < 0 ? 0 : static_cast<std::size_t>(written);
}

}  // namespace tambex_replay

#include "staged_pairs.h"

#include "protocol_names.h"

namespace tambex_server {

namespace {
// Buffers larger than this are freed after use rather than kept.
constexpr std::size_t kKeptBytes = 4096;
constexpr std::size_t kKeptPairs = 64;
}  // namespace

void StagedPairs::Add(std::string_view name, std::string_view value,
                      uint64_t pair_hash) {
  pairs_.push_back(Pair{pair_hash, bytes_.size(), name.size(), value.size()});
  bytes_.append(name.data(), name.size());
  bytes_.append(value.data(), value.size());
  client_bytes_ += name.size() + value.size() + kPairOverhead;
}

HeaderView StagedPairs::Get(std::size_t i) const {
  const Pair& p = pairs_[i];
  return HeaderView{std::string_view(bytes_.data() + p.offset, p.name_size),
                    std::string_view(bytes_.data() + p.offset + p.name_size,
                                     p.value_size)};
}

void StagedPairs::Clear() {
  if (bytes_.capacity() > kKeptBytes) {
    std::string().swap(bytes_);
  } else {
    bytes_.clear();
  }
  if (pairs_.capacity() > kKeptPairs) {
    std::vector<Pair>().swap(pairs_);
  } else {
    pairs_.clear();
  }
  client_bytes_ = 0;
}

std::size_t StagedPairs::MemoryUsage() const {
  std::size_t bytes = bytes_.capacity() > 15 ? bytes_.capacity() + 1 : 0;
  return bytes + pairs_.capacity() * sizeof(Pair);
}

}  // namespace tambex_server

/*
 * Packs names and values back to back in one byte buffer, with a record of offset and lengths for
 * each pair. Offsets stay valid when the buffer grows, while the views Get() returns point into it
 * and do not. Clear() bounds what is kept between requests.
 */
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
  // The offset is the buffer's size before the appends, so the record has to be made first.
  pairs_.push_back(Pair{pair_hash, bytes_.size(), name.size(), value.size()});
  bytes_.append(name.data(), name.size());
  bytes_.append(value.data(), value.size());
  client_bytes_ += name.size() + value.size() + kPairOverhead;
}

void StagedPairs::AddAll(const HeaderView* headers, const uint32_t* sources,
                         const uint64_t* pair_hashes, std::size_t n) {
  if (n == 0) return;
  // Doubles as push_back would: with capacity 4, 3 pairs held and 6 to add, 4 goes to 8, then to
  // 16.
  std::size_t pair_capacity = pairs_.capacity();
  // A vector full at k elements grows to 2k.
  while (pair_capacity < pairs_.size() + n) {
    pair_capacity += pair_capacity == 0 ? 1 : pair_capacity;
  }
  pairs_.reserve(pair_capacity);
  std::size_t byte_capacity = bytes_.capacity();
  std::size_t size = bytes_.size();
  for (std::size_t i = 0; i < n; ++i) {
    const HeaderView& pair = headers[sources[i]];
    for (std::size_t add : {pair.name.size(), pair.value.size()}) {
      byte_capacity = GrownStringCapacity(byte_capacity, size, add);
      size += add;
    }
  }
  bytes_.reserve(byte_capacity);
  for (std::size_t i = 0; i < n; ++i) {
    const HeaderView& pair = headers[sources[i]];
    Add(pair.name, pair.value, pair_hashes[i]);
  }
}

HeaderView StagedPairs::Get(std::size_t i) const {
  const Pair& p = pairs_[i];
  return HeaderView{
      std::string_view(bytes_.data() + p.offset, p.name_size),
      std::string_view(bytes_.data() + p.offset + p.name_size, p.value_size)};
}

void StagedPairs::Clear() {
  if (bytes_.capacity() > kKeptBytes) {
    // clear() would keep the capacity; swapping with an empty temporary gives it up.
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

std::size_t StagedPairs::MostKeptMemory() {
  return kKeptBytes + 1 + kKeptPairs * sizeof(Pair);
}

std::size_t StagedPairs::MemoryUsage() const {
  // Up to 15 characters count as held inside the string object itself; a longer capacity is a heap
  // block with one byte more for the terminator.
  std::size_t bytes = bytes_.capacity() > 15 ? bytes_.capacity() + 1 : 0;
  return bytes + pairs_.capacity() * sizeof(Pair);
}

}  // namespace tambex_server

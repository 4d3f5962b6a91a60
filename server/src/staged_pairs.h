// The pairs chosen for fresh ids while a request is decoded, held until its
// response goes out: the request's memory may be gone by then, so the bytes
// are copied. Memory is proportional to the chosen headers of one request
// and is reused by the next.

#ifndef SERVER_SRC_STAGED_PAIRS_H_
#define SERVER_SRC_STAGED_PAIRS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "header_view.h"

namespace tambex_server {

// The capacity a string of `capacity` and `size` bytes has once `add` bytes
// are appended in one call, as the standard library grows it: at least
// double, so that a batch reserved at once holds what its appends would.
inline std::size_t GrownStringCapacity(std::size_t capacity, std::size_t size,
                                       std::size_t add) {
  const std::size_t need = size + add;
  if (need <= capacity) return capacity;
  return need > 2 * capacity ? need : 2 * capacity;
}

class StagedPairs {
 public:
  StagedPairs() = default;
  StagedPairs(const StagedPairs&) = delete;
  StagedPairs& operator=(const StagedPairs&) = delete;

  // Copies (`name`, `value`) in, with its pair hash.
  void Add(std::string_view name, std::string_view value, uint64_t pair_hash);
  // Copies `headers[sources[i]]` for i in [0, n) in, with their pair
  // hashes, as n calls of Add() would, but each buffer grown at most once
  // (to the capacity those calls would reach, so that the memory held is
  // the same).
  void AddAll(const HeaderView* headers, const uint32_t* sources,
              const uint64_t* pair_hashes, std::size_t n);

  std::size_t size() const { return pairs_.size(); }
  // The i-th pair; valid until the next Add() or Clear().
  HeaderView Get(std::size_t i) const;
  uint64_t hash(std::size_t i) const { return pairs_[i].hash; }
  // Bytes of the staged pairs as the client counts them.
  std::size_t client_bytes() const { return client_bytes_; }

  // Empties the list; keeps modest buffers for the next request.
  void Clear();
  std::size_t MemoryUsage() const;
  // The most MemoryUsage() can be after Clear().
  static std::size_t MostKeptMemory();

 private:
  struct Pair {
    uint64_t hash;
    std::size_t offset;
    std::size_t name_size;
    std::size_t value_size;
  };
  std::string bytes_;
  std::vector<Pair> pairs_;
  std::size_t client_bytes_ = 0;
};

}  // namespace tambex_server

#endif  // SERVER_SRC_STAGED_PAIRS_H_

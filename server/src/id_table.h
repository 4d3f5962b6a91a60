// The ids one connection has given: id -> (name, value), and the way back
// from a pair to its id.
//
// Ids are dense, from 0 up in the order given, and never reused; a pair is
// held from the response that gave its id until the connection's state is
// dropped. Names and values live in one byte arena; each id costs a fixed
// record plus a slot of an open-addressing index keyed by a hash of the
// pair (name without regard to case, value exactly). Memory is the arena,
// the records and the index: proportional to the pairs held, which the
// connection's bound limits.

#ifndef SERVER_SRC_ID_TABLE_H_
#define SERVER_SRC_ID_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "header_view.h"
#include "staged_pairs.h"

namespace tambex_server {

class IdTable {
 public:
  IdTable() = default;
  IdTable(const IdTable&) = delete;
  IdTable& operator=(const IdTable&) = delete;

  // Gives the next id to (`name`, `value`), whose pair hash is `pair_hash`
  // (CombineHashes of HashName and HashValue), and returns it. The caller
  // makes sure the pair has no id yet and that size() stays within int32.
  // Views returned by Get() before the call may dangle afterwards.
  uint32_t Add(std::string_view name, std::string_view value,
               uint64_t pair_hash);

  // Makes room for the `staged` pairs to be added next, each buffer grown
  // once to the capacity that adding them one by one would reach, so that
  // the memory held is the same and only the copies are saved.
  void Reserve(const StagedPairs& staged);

  // The id of the pair, or -1 when it has none.
  int64_t Find(std::string_view name, std::string_view value,
               uint64_t pair_hash) const;

  // The pair of `id`, which must be below size(). The views stay valid
  // until the next Add() or Clear().
  HeaderView Get(uint32_t id) const {
    const Record& r = records_[id];
    return HeaderView{
        std::string_view(arena_.data() + r.offset, r.name_size),
        std::string_view(arena_.data() + r.offset + r.name_size, r.value_size)};
  }

  // The bytes of the name and the value of `id`, which must be below
  // size().
  std::size_t PairBytesOf(uint32_t id) const {
    return std::size_t{records_[id].name_size} + records_[id].value_size;
  }

  // NameBit() of the name of `id`, which must be below size().
  uint64_t NameBitOf(uint32_t id) const {
    return uint64_t{1} << records_[id].name_bit;
  }

  // Number of ids given.
  std::size_t size() const { return records_.size(); }
  // Bytes of the pairs held as the client counts them (name + value + 32).
  std::size_t client_bytes() const { return client_bytes_; }
  // Heap bytes held.
  std::size_t MemoryUsage() const;
  // The most MemoryUsage() can be while client_bytes() stays within
  // `client_bytes`, over every shape of the pairs: the smallest pairs
  // cost the most records and index slots for the bound.
  static std::size_t MostMemory(std::size_t client_bytes);

  // Forgets every pair and frees the memory.
  void Clear();

 private:
  struct Record {
    uint64_t hash;
    uint32_t offset;
    uint32_t name_size;
    uint32_t value_size;
    uint8_t name_bit;  // NameBitIndex(name)
  };
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

  void GrowIndex(std::size_t size);

  std::string arena_;
  std::vector<Record> records_;
  std::vector<uint32_t> index_;  // ids, or kEmpty; size a power of two
  std::size_t client_bytes_ = 0;
};

}  // namespace tambex_server

#endif  // SERVER_SRC_ID_TABLE_H_

#include "id_table.h"

#include "ascii.h"
#include "protocol_names.h"

namespace tambex_server {

namespace {
constexpr std::size_t kFirstIndexSize = 16;
}  // namespace

uint32_t IdTable::Add(std::string_view name, std::string_view value,
                      uint64_t pair_hash) {
  // At most half the slots in use, so that probes stay short.
  if ((records_.size() + 1) * 2 > index_.size()) {
    // With 16 slots the ninth pair gives 18 > 16 and doubles the index to 32. This must precede
    // push_back: GrowIndex enters every record, so the new id would otherwise go in twice.
    GrowIndex(index_.empty() ? kFirstIndexSize : index_.size() * 2);
  }
  const uint32_t id = static_cast<uint32_t>(records_.size());
  // The offset is the arena's size before the name and value are appended.
  records_.push_back(Record{pair_hash, static_cast<uint32_t>(arena_.size()),
                            static_cast<uint32_t>(name.size()),
                            static_cast<uint32_t>(value.size()),
                            static_cast<uint8_t>(NameBitIndex(name))});
  arena_.append(name.data(), name.size());
  arena_.append(value.data(), value.size());
  client_bytes_ += name.size() + value.size() + kPairOverhead;

  const std::size_t mask = index_.size() - 1;
  std::size_t slot = pair_hash & mask;
  while (index_[slot] != kEmpty) slot = (slot + 1) & mask;
  index_[slot] = id;
  return id;
}

int64_t IdTable::Find(std::string_view name, std::string_view value,
                      uint64_t pair_hash) const {
  if (index_.empty()) return -1;
  const std::size_t mask = index_.size() - 1;
  // Ends because at least half the slots are empty. Comparing hashes first spares most text
  // comparisons.
  for (std::size_t slot = pair_hash & mask; index_[slot] != kEmpty;
       slot = (slot + 1) & mask) {
    const uint32_t id = index_[slot];
    if (records_[id].hash != pair_hash) continue;
    HeaderView pair = Get(id);
    if (pair.value == value && EqualsIgnoringCase(pair.name, name)) return id;
  }
  return -1;
}

void IdTable::Reserve(const StagedPairs& staged) {
  const std::size_t records = records_.size() + staged.size();
  std::size_t record_capacity = records_.capacity();
  // A vector full at n elements grows to 2n.
  while (record_capacity < records) {
    record_capacity += record_capacity == 0 ? 1 : record_capacity;
  }
  records_.reserve(record_capacity);

  std::size_t arena_capacity = arena_.capacity();
  std::size_t arena_size = arena_.size();
  // Follows Add's two appends per pair, name then value, since each may grow the arena.
  for (std::size_t i = 0; i < staged.size(); ++i) {
    const HeaderView pair = staged.Get(i);
    arena_capacity =
        GrownStringCapacity(arena_capacity, arena_size, pair.name.size());
    arena_size += pair.name.size();
    arena_capacity =
        GrownStringCapacity(arena_capacity, arena_size, pair.value.size());
    arena_size += pair.value.size();
  }
  arena_.reserve(arena_capacity);

  std::size_t index_size = index_.empty() ? kFirstIndexSize : index_.size();
  while (records * 2 > index_size) index_size *= 2;
  if (index_size != index_.size()) GrowIndex(index_size);
}

void IdTable::GrowIndex(std::size_t size) {
  std::vector<uint32_t> index(size, kEmpty);
  const std::size_t mask = index.size() - 1;
  // Ids are distinct, so no pairs need comparing.
  for (uint32_t id = 0; id < records_.size(); ++id) {
    std::size_t slot = records_[id].hash & mask;
    while (index[slot] != kEmpty) slot = (slot + 1) & mask;
    index[slot] = id;
  }
  index_.swap(index);
}

std::size_t IdTable::MemoryUsage() const {
  // A string's capacity below its inline buffer costs no heap.
  std::size_t arena = arena_.capacity() > 15 ? arena_.capacity() + 1 : 0;
  return arena + records_.capacity() * sizeof(Record) +
         index_.capacity() * sizeof(uint32_t);
}

std::size_t IdTable::MostMemory(std::size_t client_bytes) {
  // The smallest pair: a one-byte name and an empty value.
  const std::size_t most_pairs = client_bytes / (kPairOverhead + 1);
  std::size_t most = 0;
  std::size_t records = 0;  // capacity: vectors grow to powers of two
  std::size_t index = 0;
  for (std::size_t pairs = 0; pairs <= most_pairs; ++pairs) {
    while (records < pairs) records += records == 0 ? 1 : records;
    if (pairs > 0 && index == 0) index = kFirstIndexSize;
    while (pairs * 2 > index) index *= 2;
    // A string grows to at most twice what it holds, plus its NUL.
    const std::size_t bytes = client_bytes - pairs * kPairOverhead;
    const std::size_t arena = bytes > 15 ? 2 * bytes + 1 : 0;
    const std::size_t usage =
        arena + records * sizeof(Record) + index * sizeof(uint32_t);
    if (usage > most) most = usage;
  }
  return most;
}

void IdTable::Clear() {
  // Swapping with temporaries releases the buffers, which clear() need not do.
  std::string().swap(arena_);
  std::vector<Record>().swap(records_);
  std::vector<uint32_t>().swap(index_);
  client_bytes_ = 0;
}

}  // namespace tambex_server

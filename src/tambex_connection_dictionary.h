// One connection's ids for learnt header values.
//
// For each header name, the ids the server assigned on this connection and,
// for each id, the value it stands for. The values live in the shared
// dictionary: this dictionary keeps value iterators into it and holds exactly
// one reference per (name, id) pair, so a value learnt on many connections is
// stored once. Names match without regard to ASCII letter case; values match
// byte for byte. An id keeps its value for as long as the pair is held.
//
// What a server can make a connection hold is bounded: a pair costs the
// length of its name plus the length of its value plus kPairOverhead, and the
// pairs held never cost more than kMaxHeldBytes together. Pairs are kept in
// the order of their last use (learnt, or sent as an id); learning a pair
// that would pass the bound first forgets the least recently used ones.
// Forgetting is safe for the server: that header just goes in full again.
// The shared dictionary is then bounded by the connections' bounds.
//
// dictionary_id is the server's name for its dictionary on this connection,
// empty while none is known. This class never changes it after
// construction; the response parser sets it and the engine empties it.

#ifndef SRC_TAMBEX_CONNECTION_DICTIONARY_H_
#define SRC_TAMBEX_CONNECTION_DICTIONARY_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/memory/ref_counted.h"
#include "tambex_map.h"
#include "tambex_shared_dictionary.h"
#include "text_utils.h"

namespace net {

class TamBexRequestInfo;

class TamBexConnectionDictionary {
 public:
  // The most the pairs of one connection cost together.
  static constexpr std::size_t kMaxHeldBytes = 16384;
  // What a pair costs beyond its name and value: HPACK's entry overhead, so
  // that the bound reads like an HPACK table size. The heap behind a pair,
  // with its nodes, is larger; the bound keeps it bounded all the same.
  static constexpr std::size_t kPairOverhead = 32;

  struct Learnt;
  // One learnt (name, id) pair as its name's id map files it: `first` is the
  // id, `second` what it stands for. Owned by the dictionary; a pointer to
  // it is valid until the pair is forgotten (by the bound or Clear()).
  using IdEntry = std::pair<const int32_t, Learnt>;
  // What an id stands for: its value in the shared dictionary, and its place
  // in the order of use.
  struct Learnt {
    TamBexMap::ValueIterator value;
    // The key of entries() the pair is filed under.
    const std::string* name;
    // Neighbours in the order of use: `older` was used before this pair,
    // `newer` after it; null at either end.
    IdEntry* older;
    IdEntry* newer;
  };
  using IdMap = std::map<int32_t, Learnt>;
  using Entries = std::map<std::string, IdMap, ci_less>;

  // The cost of a pair with a name and a value of these lengths.
  static std::size_t PairCost(std::size_t name_size, std::size_t value_size) {
    return name_size + value_size + kPairOverhead;
  }
  // True when a pair of `name` and `value` fits the bound on its own, that
  // is when it could ever be learnt.
  static bool CanHold(const std::string& name, const std::string& value) {
    return PairCost(name.size(), value.size()) <= kMaxHeldBytes;
  }

  // Takes its own reference to `shared_dictionary`, which must not be null.
  explicit TamBexConnectionDictionary(
      const scoped_refptr<TamBexSharedDictionary>& shared_dictionary);
  TamBexConnectionDictionary(const TamBexConnectionDictionary&) = delete;
  TamBexConnectionDictionary& operator=(const TamBexConnectionDictionary&) =
      delete;
  // Releases every entry's reference, then the shared dictionary's.
  ~TamBexConnectionDictionary();

  // The lowest id whose value under `name` equals `value`; -1 when none.
  int32_t FindTamBexCompID(const std::string& name,
                           const std::string& value) const;

  // The pair with the lowest id whose value under `name` equals `value`, or
  // null. Finding is not a use; see MarkUsed(). The pointer is valid until
  // the pair is forgotten.
  const IdEntry* FindPair(const std::string& name,
                          const std::string& value) const;

  // Records that `pair`, one of this dictionary's, was just sent as an id:
  // it becomes the most recently used.
  void MarkUsed(const IdEntry* pair);

  // Learns `id` for the value with which the current request sent `name` in
  // full, forgetting the least recently used pairs first when the bound
  // requires it. Nothing happens without request info, for a header the
  // request did not send in full (or sent empty), for an id the name already
  // has (the id keeps its value and this is not a use), or for a pair that
  // alone would cost more than the bound.
  void AddTamBexEntry(std::string_view name, int32_t id,
                      const TamBexRequestInfo* request_info);

  // Files `id` for `value` under the name at `position` (the end of entries
  // when the name has no ids yet), as the most recently used pair. `value`
  // carries a reference just taken for this entry; it is given back when the
  // id is already filed. The caller has made room for the pair.
  void AddTamBexConnectionEntry(Entries::iterator& position,
                                TamBexMap::ValueIterator& value, int32_t id,
                                std::string_view name);

  // Forgets every entry, giving back one reference per (name, id) pair.
  // dictionary_id stays.
  void Clear();

  const Entries& entries() const { return entries_; }
  // What the pairs held cost together; at most kMaxHeldBytes.
  std::size_t held_bytes() const { return held_bytes_; }
  // The least recently used pair, or null when none is held; follow
  // `second.newer` for the others in the order of use.
  const IdEntry* least_recently_used() const { return oldest_; }
  const scoped_refptr<TamBexSharedDictionary>& shared_dictionary() const {
    return shared_dictionary_;
  }

  std::string dictionary_id;

 private:
  static std::size_t CostOf(const IdEntry& pair) {
    return PairCost(pair.second.name->size(), pair.second.value->first.size());
  }
  // Puts `pair` at the newest end of the order of use.
  void LinkAsNewest(IdEntry* pair);
  // Takes `pair` out of the order of use.
  void Unlink(IdEntry* pair);
  // Forgets the least recently used pairs until `cost` more fits the bound.
  void MakeRoom(std::size_t cost);
  // Forgets the least recently used pair, releasing its reference.
  void ForgetOldest();

  Entries entries_;
  std::size_t held_bytes_ = 0;
  IdEntry* oldest_ = nullptr;
  IdEntry* newest_ = nullptr;
  scoped_refptr<TamBexSharedDictionary> shared_dictionary_;
};

}  // namespace net

#endif  // SRC_TAMBEX_CONNECTION_DICTIONARY_H_

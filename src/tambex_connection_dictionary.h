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
  static_assert(kMaxHeldBytes <= UINT32_MAX,
                "held bytes are counted in 32 bits");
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
    // The shared dictionary's table of the pair's name, which holds `value`:
    // the reference is given back through it without looking the name up.
    // Its key equals the key of entries() the pair is filed under without
    // regard to case (so it has the same length), spelled as the shared
    // dictionary first learnt it.
    TamBexSharedDictionary::Tables::iterator table;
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
  // Kept for the class's fixed interface: the compressor uses FindPair(),
  // the tests this.
  int32_t FindTamBexCompID(const std::string& name,
                           const std::string& value) const;

  // The pair with the lowest id whose value under `name` equals `value`, or
  // null. Finding is not a use; see MarkUsed(). The pointer is valid until
  // the pair is forgotten.
  const IdEntry* FindPair(const std::string& name,
                          const std::string& value) const;

  // The same as FindPair(name, value), trying first the pair a request's
  // header walk is expected to find next, `expected` (null for none), which
  // saves the lookup when the request sends its headers as the last one
  // did. `expected` then moves on to the pair used after the one found.
  const IdEntry* FindPair(const std::string& name, const std::string& value,
                          const IdEntry*& expected) const {
    const IdEntry* pair =
        expected != nullptr && IsFoundAs(*expected, name, value)
            ? expected
            : FindPair(name, value);
    if (pair != nullptr) expected = pair->second.newer;
    return pair;
  }

  // Records that `pair`, one of this dictionary's, was just sent as an id:
  // it becomes the most recently used.
  void MarkUsed(const IdEntry* pair);

  // The first pair the last request sent as an id, or null: where the next
  // request's walk starts expecting (the pairs it sent follow it in the order
  // of use). Set by the compressor after marking the request's pairs used;
  // null again when that pair is forgotten. While it is null, the next pair
  // learnt takes its place: a request that sent no id is expected to be
  // followed by one that sends its headers in the order the server named
  // them.
  const IdEntry* walk_start() const { return walk_start_; }
  void set_walk_start(const IdEntry* pair) { walk_start_ = pair; }

  // Learns `id` for the value with which the current request sent `name` in
  // full, forgetting the least recently used pairs first when the bound
  // requires it. Nothing happens without request info, for a header the
  // request did not send in full (or sent empty), for an id the name already
  // has (the id keeps its value and this is not a use), or for a pair that
  // alone would cost more than the bound.
  void AddTamBexEntry(std::string_view name, int32_t id,
                      const TamBexRequestInfo* request_info);
  // The same, given what the request sent for `name` in full: the pending
  // value found by the caller, or null.
  void AddTamBexEntryWithValue(std::string_view name, int32_t id,
                               const std::string* sent_value);

  // Files `id` for `value` under the name at `position` (the end of entries
  // when the name has no ids yet), as the most recently used pair. `value`
  // carries a reference just taken in `table`, the name's shared table, for
  // this entry; it is given back when the id is already filed. The caller
  // has made room for the pair.
  void AddTamBexConnectionEntry(Entries::iterator& position,
                                TamBexSharedDictionary::Tables::iterator table,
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

  // Public, as the host's layout of this class has it: the parser, the
  // compressor and the engine read and set it directly.
  std::string dictionary_id;

 private:
  // True when FindPair(name, value) would answer `pair`: its name and value
  // match, and no name holds a value twice.
  bool IsFoundAs(const IdEntry& pair, const std::string& name,
                 const std::string& value) const {
    // The only pair of its name with this value is the lowest. The request
    // mostly spells the name as the shared table first learnt it: equal
    // bytes settle it without folding.
    const std::string& learnt = pair.second.table->first;
    return !values_repeat_ && SameBytes(pair.second.value->first, value) &&
           (SameBytes(learnt, name) || EqualsIgnoringCase(learnt, name));
  }
  static std::size_t CostOf(const IdEntry& pair) {
    return PairCost(pair.second.table->first.size(),
                    pair.second.value->first.size());
  }
  // True when `place`, the first entry not before `name`, is the name's.
  bool IsEntryOf(Entries::const_iterator place, std::string_view name) const {
    return place != entries_.end() && !ci_less()(name, place->first);
  }
  // AddTamBexEntry() for an id the name does not have yet: `place` is the
  // first entry not before the name, which is the name's own when `known`;
  // `value` is what the request sent.
  void LearnPair(Entries::iterator place, bool known, std::string_view name,
                 int32_t id, const std::string& value);
  // Puts `pair` at the newest end of the order of use.
  void LinkAsNewest(IdEntry* pair);
  // Takes `pair` out of the order of use.
  void Unlink(IdEntry* pair);
  // Forgets the least recently used pairs until `cost` more fits the bound.
  void MakeRoom(std::size_t cost);
  // Forgets the least recently used pair, releasing its reference.
  void ForgetOldest();

  Entries entries_;
  // At most kMaxHeldBytes; kept beside the flag below in one word.
  std::uint32_t held_bytes_ = 0;
  // False while no name holds two ids for one value, so that a pair whose
  // name and value match a header is the one FindPair() would find; true
  // from the first such pair until Clear().
  bool values_repeat_ = false;
  IdEntry* oldest_ = nullptr;
  IdEntry* newest_ = nullptr;
  const IdEntry* walk_start_ = nullptr;
  scoped_refptr<TamBexSharedDictionary> shared_dictionary_;
};

}  // namespace net

#endif  // SRC_TAMBEX_CONNECTION_DICTIONARY_H_

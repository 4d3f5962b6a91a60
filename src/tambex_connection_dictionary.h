// One connection's ids for learnt header values.
//
// For each header name, the ids the server assigned on this connection and,
// for each id, the value it stands for. The values live in the shared
// dictionary: this dictionary keeps value iterators into it and holds exactly
// one reference per (name, id) pair, so a value learnt on many connections is
// stored once. Names match without regard to ASCII letter case; values match
// byte for byte. Once learnt, an id keeps its value until Clear().
//
// dictionary_id is the server's name for its dictionary on this connection,
// empty while none is known. This class never changes it after
// construction; the response parser sets it and the engine empties it.

#ifndef SRC_TAMBEX_CONNECTION_DICTIONARY_H_
#define SRC_TAMBEX_CONNECTION_DICTIONARY_H_

#include <cstdint>
#include <map>
#include <string>

#include "base/memory/ref_counted.h"
#include "tambex_map.h"
#include "tambex_shared_dictionary.h"
#include "text_utils.h"

namespace net {

class TamBexRequestInfo;

class TamBexConnectionDictionary {
 public:
  using IdMap = std::map<int32_t, TamBexMap::ValueIterator>;
  using Entries = std::map<std::string, IdMap, ci_less>;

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

  // Learns `id` for the value with which the current request sent `name` in
  // full. Nothing happens without request info, for a header the request did
  // not send in full (or sent empty), or for an id the name already has: the
  // id keeps its first value.
  void AddTamBexEntry(const std::string& name, int32_t id,
                      const TamBexRequestInfo* request_info);

  // Files `id` for `value` under the name at `position` (the end of entries
  // when the name has no ids yet). `value` carries a reference just taken
  // for this entry; it is given back when the id is already filed.
  void AddTamBexConnectionEntry(Entries::iterator& position,
                                TamBexMap::ValueIterator& value, int32_t id,
                                const std::string& name);

  // Forgets every entry, giving back one reference per (name, id) pair.
  // dictionary_id stays.
  void Clear();

  const Entries& entries() const { return entries_; }
  const scoped_refptr<TamBexSharedDictionary>& shared_dictionary() const {
    return shared_dictionary_;
  }

  std::string dictionary_id;

 private:
  Entries entries_;
  scoped_refptr<TamBexSharedDictionary> shared_dictionary_;
};

}  // namespace net

#endif  // SRC_TAMBEX_CONNECTION_DICTIONARY_H_

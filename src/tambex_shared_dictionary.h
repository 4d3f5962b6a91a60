// The store of learnt header values that all connections of a manager share.
//
// For every header name with at least one learnt value it owns a TamBexMap of
// the distinct values and their reference counts. Names match without regard
// to ASCII letter case and keep the spelling in which they were first added.
// Connection dictionaries add a reference when they learn an id for a value
// and release it when they forget the id; a value leaves with its last
// reference and a name with its last value. The dictionary deals in value
// iterators, never in ids.
//
// Held through scoped_refptr: the manager holds one reference for its life
// and every connection dictionary one more; the last holder destroys it.

#ifndef SRC_TAMBEX_SHARED_DICTIONARY_H_
#define SRC_TAMBEX_SHARED_DICTIONARY_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/memory/ref_counted.h"
#include "tambex_map.h"
#include "text_utils.h"

namespace net {

class TamBexSharedDictionary : public base::subtle::RefCountedBase {
 public:
  using Tables = std::map<std::string, std::unique_ptr<TamBexMap>, ci_less>;

  TamBexSharedDictionary() = default;
  ~TamBexSharedDictionary();

  // Adds one reference to `value` under `name`, creating the name's table
  // when the name is new. Returns the value's entry, valid while this
  // reference is held.
  TamBexMap::ValueIterator AddToSharedDictionary(std::string_view name,
                                                 const std::string& value);

  // Releases one reference that AddToSharedDictionary gave for `it` under a
  // name equal to `name` without regard to case. The value leaves with its
  // last reference, and the name's table when it empties. A name without a
  // table changes nothing.
  void RemoveFromSharedDictionary(std::string_view name,
                                  const TamBexMap::ValueIterator& it);

  // Destroys every table, whatever its counts.
  void Clean();

  // Every header name with its values, for inspection.
  const Tables& tables() const { return tables_; }

 private:
  Tables tables_;
};

}  // namespace net

#endif  // SRC_TAMBEX_SHARED_DICTIONARY_H_

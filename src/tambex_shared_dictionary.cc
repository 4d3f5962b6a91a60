/*
 * Adding finds or creates the table for a name and leaves counting to its Insert; removing passes
 * the iterator to that table's Remove and drops the table once empty.
 */
#include "tambex_shared_dictionary.h"

#include <tuple>
#include <utility>

namespace net {

TamBexSharedDictionary::~TamBexSharedDictionary() { Clean(); }

TamBexMap::ValueIterator TamBexSharedDictionary::AddToSharedDictionary(
    std::string_view name, const std::string& value) {
  Tables::iterator it = tables_.lower_bound(name);
  // lower_bound yields the first name not less than this one, so one more comparison settles
  // whether they match, and the position then serves as insertion hint.
  if (it == tables_.end() || ci_less()(name, it->first)) {
    it = tables_.emplace_hint(it, std::piecewise_construct,
                              std::forward_as_tuple(name),
                              std::forward_as_tuple(std::make_unique<TamBexMap>()));
  }
  return it->second->Insert(value);
}

void TamBexSharedDictionary::RemoveFromSharedDictionary(
    std::string_view name, const TamBexMap::ValueIterator& value) {
  Tables::iterator it = tables_.find(name);
  if (it == tables_.end()) return;
  it->second->Remove(value);
  if (it->second->empty()) tables_.erase(it);
}

void TamBexSharedDictionary::Clean() { tables_.clear(); }

}  // namespace net

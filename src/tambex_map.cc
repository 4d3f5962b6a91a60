/*
 * Counts references per distinct value, so an entry lives exactly as long as someone holds it,
 * unless Clear() drops everything.
 */
#include "tambex_map.h"

#include <cassert>

namespace net {

TamBexMap::~TamBexMap() { Clear(); }

TamBexMap::ValueIterator TamBexMap::Insert(const std::string& value) {
  // One search serves both outcomes: the match itself, or the hint for inserting in order.
  ValueIterator it = values_.lower_bound(value);
  if (it != values_.end() && it->first == value) {
    AddValueReference(it);
    return it;
  }
  return values_.emplace_hint(it, value, 1);
}

void TamBexMap::AddValueReference(const ValueIterator& it) { ++it->second; }

void TamBexMap::ReleaseValueReference(const ValueIterator& it) {
  assert(it->second > 0);
  if (--it->second == 0) values_.erase(it);
}

void TamBexMap::Remove(const ValueIterator& it) { ReleaseValueReference(it); }

void TamBexMap::Clear() { values_.clear(); }

}  // namespace net

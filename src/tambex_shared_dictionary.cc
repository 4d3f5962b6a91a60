#include "tambex_shared_dictionary.h"

#include <tuple>
#include <utility>

namespace net {

TamBexSharedDictionary::~TamBexSharedDictionary() { Clean(); }

TamBexMap::ValueIterator TamBexSharedDictionary::AddToSharedDictionary(
    std::string_view name, const std::string& value) {
  Tables::iterator table;
  return AddToSharedDictionary(name, value, table);
}

TamBexMap::ValueIterator TamBexSharedDictionary::AddToSharedDictionary(
    std::string_view name, const std::string& value, Tables::iterator& table) {
  table = tables_.lower_bound(name);
  if (table == tables_.end() || ci_less()(name, table->first)) {
    table = tables_.emplace_hint(
        table, std::piecewise_construct, std::forward_as_tuple(name),
        std::forward_as_tuple(std::make_unique<TamBexMap>()));
  }
  return table->second->Insert(value);
}

TamBexMap::ValueIterator TamBexSharedDictionary::AddToSharedDictionary(
    Tables::iterator table, const std::string& value) {
  return table->second->Insert(value);
}

void TamBexSharedDictionary::RemoveFromSharedDictionary(
    std::string_view name, const TamBexMap::ValueIterator& value) {
  Tables::iterator it = tables_.find(name);
  if (it == tables_.end()) return;
  RemoveFromSharedDictionary(it, value);
}

void TamBexSharedDictionary::RemoveFromSharedDictionary(
    Tables::iterator table, const TamBexMap::ValueIterator& value) {
  table->second->Remove(value);
  if (table->second->empty()) tables_.erase(table);
}

void TamBexSharedDictionary::Clean() { tables_.clear(); }

}  // namespace net

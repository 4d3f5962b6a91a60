#include "tambex_connection_dictionary.h"

#include <cassert>

#include "tambex_request_info.h"

namespace net {

TamBexConnectionDictionary::TamBexConnectionDictionary(
    const scoped_refptr<TamBexSharedDictionary>& shared_dictionary)
    : shared_dictionary_(shared_dictionary) {
  assert(shared_dictionary_);
}

TamBexConnectionDictionary::~TamBexConnectionDictionary() {
  Clear();
  shared_dictionary_.reset();
}

int32_t TamBexConnectionDictionary::FindTamBexCompID(
    const std::string& name, const std::string& value) const {
  Entries::const_iterator found = entries_.find(name);
  if (found == entries_.end()) return -1;
  for (const auto& id_and_value : found->second) {
    if (id_and_value.second->first == value) return id_and_value.first;
  }
  return -1;
}

void TamBexConnectionDictionary::AddTamBexEntry(
    const std::string& name, int32_t id,
    const TamBexRequestInfo* request_info) {
  if (request_info == nullptr) return;
  const std::string* value = request_info->FindPendingHeader(name);
  if (value == nullptr || value->empty()) return;
  Entries::iterator position = entries_.find(name);
  // An id the name already has keeps its value: taking a reference only to
  // give it back at once would change nothing.
  if (position != entries_.end() && position->second.count(id) != 0) return;
  TamBexMap::ValueIterator shared_value =
      shared_dictionary_->AddToSharedDictionary(name, *value);
  AddTamBexConnectionEntry(position, shared_value, id, name);
}

void TamBexConnectionDictionary::AddTamBexConnectionEntry(
    Entries::iterator& position, TamBexMap::ValueIterator& value, int32_t id,
    const std::string& name) {
  if (position == entries_.end()) {
    entries_.emplace(name, IdMap{{id, value}});
    return;
  }
  if (!position->second.emplace(id, value).second) {
    shared_dictionary_->RemoveFromSharedDictionary(name, value);
  }
}

void TamBexConnectionDictionary::Clear() {
  for (const auto& name_and_ids : entries_) {
    for (const auto& id_and_value : name_and_ids.second) {
      shared_dictionary_->RemoveFromSharedDictionary(name_and_ids.first,
                                                     id_and_value.second);
    }
  }
  entries_.clear();
}

}  // namespace net

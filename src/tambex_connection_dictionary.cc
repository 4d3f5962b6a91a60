#include "tambex_connection_dictionary.h"

#include <cassert>
#include <tuple>
#include <utility>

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
  const IdEntry* pair = FindPair(name, value);
  return pair == nullptr ? -1 : pair->first;
}

const TamBexConnectionDictionary::IdEntry* TamBexConnectionDictionary::FindPair(
    const std::string& name, const std::string& value) const {
  Entries::const_iterator found = entries_.find(name);
  if (found == entries_.end()) return nullptr;
  for (const IdEntry& pair : found->second) {
    if (SameBytes(pair.second.value->first, value)) return &pair;
  }
  return nullptr;
}

void TamBexConnectionDictionary::MarkUsed(const IdEntry* pair) {
  // The dictionary owns every pair it hands out; only the order changes.
  IdEntry* used = const_cast<IdEntry*>(pair);
  if (used == newest_) return;
  Unlink(used);
  LinkAsNewest(used);
}

void TamBexConnectionDictionary::AddTamBexEntry(
    std::string_view name, int32_t id, const TamBexRequestInfo* request_info) {
  if (request_info == nullptr) return;
  AddTamBexEntryWithValue(name, id, request_info->FindPendingHeader(name));
}

void TamBexConnectionDictionary::AddTamBexEntryWithValue(
    std::string_view name, int32_t id, const std::string* value) {
  if (value == nullptr || value->empty()) return;
  // One descent finds the name, or the place a new name goes.
  Entries::iterator place = entries_.lower_bound(name);
  const bool known = IsEntryOf(place, name);
  // An id the name already has keeps its value: taking a reference only to
  // give it back at once would change nothing.
  if (known && place->second.count(id) != 0) return;
  LearnPair(place, known, name, id, *value);
}

void TamBexConnectionDictionary::LearnPair(Entries::iterator place, bool known,
                                           std::string_view name, int32_t id,
                                           const std::string& value) {
  const std::size_t cost = PairCost(name.size(), value.size());
  if (cost > kMaxHeldBytes) return;
  if (held_bytes_ + cost > kMaxHeldBytes) {
    MakeRoom(cost);
    // Forgetting may have taken the name's last id, and with it its entry,
    // or the entry a new name was to go before.
    place = entries_.lower_bound(name);
    known = IsEntryOf(place, name);
  }
  // A name the connection knows has its shared table at hand.
  Entries::iterator position = place;
  TamBexSharedDictionary::Tables::iterator table;
  TamBexMap::ValueIterator shared_value;
  if (known) {
    table = position->second.begin()->second.table;
    shared_value = shared_dictionary_->AddToSharedDictionary(table, value);
  } else {
    shared_value =
        shared_dictionary_->AddToSharedDictionary(name, value, table);
    position = entries_.emplace_hint(place, std::piecewise_construct,
                                     std::forward_as_tuple(name),
                                     std::forward_as_tuple());
  }
  AddTamBexConnectionEntry(position, table, shared_value, id, name);
}

void TamBexConnectionDictionary::AddTamBexConnectionEntry(
    Entries::iterator& position, TamBexSharedDictionary::Tables::iterator table,
    TamBexMap::ValueIterator& value, int32_t id, std::string_view name) {
  if (position == entries_.end()) {
    position =
        entries_
            .emplace(std::piecewise_construct, std::forward_as_tuple(name),
                     std::forward_as_tuple())
            .first;
  } else if (!values_repeat_ && value->second > 1) {
    // Another holder of the value may be a pair of this name.
    for (const IdEntry& other : position->second) {
      if (other.second.value == value) {
        values_repeat_ = true;
        break;
      }
    }
  }
  auto filed =
      position->second.emplace(id, Learnt{value, table, nullptr, nullptr});
  if (!filed.second) {
    shared_dictionary_->RemoveFromSharedDictionary(table, value);
    return;
  }
  IdEntry* pair = &*filed.first;
  LinkAsNewest(pair);
  // Until a request sends an id, the next one is expected to send its
  // headers in the order the server named them.
  if (walk_start_ == nullptr) walk_start_ = pair;
  held_bytes_ += static_cast<std::uint32_t>(CostOf(*pair));
}

void TamBexConnectionDictionary::Clear() {
  for (const auto& name_and_ids : entries_) {
    for (const IdEntry& pair : name_and_ids.second) {
      shared_dictionary_->RemoveFromSharedDictionary(pair.second.table,
                                                     pair.second.value);
    }
  }
  entries_.clear();
  held_bytes_ = 0;
  oldest_ = newest_ = nullptr;
  walk_start_ = nullptr;
  values_repeat_ = false;
}

void TamBexConnectionDictionary::LinkAsNewest(IdEntry* pair) {
  Learnt& learnt = pair->second;
  learnt.older = newest_;
  learnt.newer = nullptr;
  if (newest_ != nullptr) {
    newest_->second.newer = pair;
  } else {
    oldest_ = pair;
  }
  newest_ = pair;
}

void TamBexConnectionDictionary::Unlink(IdEntry* pair) {
  Learnt& learnt = pair->second;
  if (learnt.older != nullptr) {
    learnt.older->second.newer = learnt.newer;
  } else {
    oldest_ = learnt.newer;
  }
  if (learnt.newer != nullptr) {
    learnt.newer->second.older = learnt.older;
  } else {
    newest_ = learnt.older;
  }
  learnt.older = learnt.newer = nullptr;
}

void TamBexConnectionDictionary::MakeRoom(std::size_t cost) {
  while (oldest_ != nullptr && held_bytes_ + cost > kMaxHeldBytes) {
    ForgetOldest();
  }
}

void TamBexConnectionDictionary::ForgetOldest() {
  IdEntry* pair = oldest_;
  if (pair == walk_start_) walk_start_ = nullptr;
  held_bytes_ -= static_cast<std::uint32_t>(CostOf(*pair));
  Unlink(pair);
  Entries::iterator position = entries_.find(pair->second.table->first);
  assert(position != entries_.end());
  shared_dictionary_->RemoveFromSharedDictionary(pair->second.table,
                                                 pair->second.value);
  const int32_t id = pair->first;
  position->second.erase(id);
  if (position->second.empty()) entries_.erase(position);
}

}  // namespace net

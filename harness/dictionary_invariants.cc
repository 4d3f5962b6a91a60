/*
 * Recomputes what the dictionaries keep about themselves and returns a message for the first
 * mismatch. CheckBound() needs one connection alone; CheckReferenceCounts() runs it on each
 * connection before looking up that connection's pairs in the shared tables, and compares its
 * tallies with the stored counts only after all connections are walked. Entries are told apart by
 * address, not by content.
 */
#include "dictionary_invariants.h"

#include <map>
#include <set>

namespace tambex_test {

std::string CheckBound(const net::TamBexConnectionDictionary& connection) {
  using Dictionary = net::TamBexConnectionDictionary;
  std::set<const Dictionary::IdEntry*> filed;
  std::size_t cost = 0;
  for (const auto& name_and_ids : connection.entries()) {
    for (const Dictionary::IdEntry& pair : name_and_ids.second) {
      const auto& table = pair.second.table->first;
      // Two names are equal under ci_less when neither orders before the other.
      if (ci_less()(table, name_and_ids.first) ||
          ci_less()(name_and_ids.first, table) ||
          pair.second.table->second->values().count(pair.second.value->first) ==
              0) {
        return "pair " + std::to_string(pair.first) + " of " +
               name_and_ids.first + " does not know its table";
      }
      filed.insert(&pair);
      cost += Dictionary::PairCost(name_and_ids.first.size(),
                                   pair.second.value->first.size());
    }
  }
  if (cost != connection.held_bytes()) {
    return "held bytes " + std::to_string(connection.held_bytes()) +
           " but the pairs cost " + std::to_string(cost);
  }
  if (cost > Dictionary::kMaxHeldBytes) {
    return "pairs cost " + std::to_string(cost) + ", over the bound";
  }
  std::size_t in_order = 0;
  const Dictionary::IdEntry* older = nullptr;
  for (const Dictionary::IdEntry* pair = connection.least_recently_used();
       pair != nullptr; pair = pair->second.newer) {
    // The lookup comes first so that a pointer to no filed pair is reported before it is read.
    // Each pair must also point back to the one just visited, and with three pairs filed a fourth
    // step fails, so a ring cannot keep the walk going.
    if (filed.count(pair) == 0 || pair->second.older != older ||
        ++in_order > filed.size()) {
      return "the order of use is not a list of the pairs filed";
    }
    older = pair;
  }
  // The walk visits no pair twice, so a smaller count means a filed pair is not linked, as when
  // two steps are made for three pairs.
  if (in_order != filed.size()) {
    return "a pair is missing from the order of use";
  }
  return std::string();
}

std::string CheckReferenceCounts(
    const net::TamBexSharedDictionary& shared,
    const std::vector<const net::TamBexConnectionDictionary*>& connections) {
  // Value entries are identified by address: a value iterator points at one.
  std::map<const void*, int> pairs_per_value;
  for (const auto* connection : connections) {
    std::string broken = CheckBound(*connection);
    if (!broken.empty()) return broken;
    for (const auto& name_and_ids : connection->entries()) {
      if (name_and_ids.second.empty()) {
        return "empty id map for " + name_and_ids.first;
      }
      auto table = shared.tables().find(name_and_ids.first);
      if (table == shared.tables().end()) {
        return "no shared table for " + name_and_ids.first;
      }
      for (const auto& id_and_value : name_and_ids.second) {
        const auto& values = table->second->values();
        const auto& value = id_and_value.second.value;
        auto found = values.find(value->first);
        // Finding equal text is not enough: the pair must point at this very entry, since the
        // tally below goes by address.
        if (found == values.end() || &*found != &*value) {
          return "id " + std::to_string(id_and_value.first) + " of " +
                 name_and_ids.first + " points outside its table";
        }
        ++pairs_per_value[&*value];
      }
    }
  }
  for (const auto& name_and_table : shared.tables()) {
    if (name_and_table.second->empty()) {
      return "empty table for " + name_and_table.first;
    }
    for (const auto& value : name_and_table.second->values()) {
      // A value no pair points at is not in the map yet and reads as 0, so a leftover entry that
      // still counts 1 is reported.
      int pairs = pairs_per_value[&value];
      if (value.second != pairs) {
        return name_and_table.first + ": " + value.first + " counts " +
               std::to_string(value.second) + " but " + std::to_string(pairs) +
               " pairs point at it";
      }
    }
  }
  return std::string();
}

}  // namespace tambex_test

/*
 * Cross-checks the shared value tables against the connections that point into them. A first pass
 * confirms that each id leads to a value inside the shared table of its name and tallies the ids
 * per value; a second compares the tallies with the stored counts. The first mismatch is returned
 * as text, and an empty string means agreement.
 */
#include "dictionary_invariants.h"

#include <map>

namespace tambex_test {

// The list must hold every connection that uses the shared dictionary, or counts will look too
// high.
std::string CheckReferenceCounts(
    const net::TamBexSharedDictionary& shared,
    const std::vector<const net::TamBexConnectionDictionary*>& connections) {
  // Value entries are identified by address: a value iterator points at one.
  std::map<const void*, int> pairs_per_value;
  for (const auto* connection : connections) {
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
        auto found = values.find(id_and_value.second->first);
        // Equal text is not enough: the id must point at this very entry.
        if (found == values.end() || &*found != &*id_and_value.second) {
          return "id " + std::to_string(id_and_value.first) + " of " +
                 name_and_ids.first + " points outside its table";
        }
        ++pairs_per_value[&*id_and_value.second];
      }
    }
  }
  for (const auto& name_and_table : shared.tables()) {
    if (name_and_table.second->empty()) {
      return "empty table for " + name_and_table.first;
    }
    for (const auto& value : name_and_table.second->values()) {
      // A value no connection points at gets a tally of 0 here, so a leftover count of 1 is
      // reported.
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

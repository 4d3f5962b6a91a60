// Checks of the dictionaries' reference counting, for tests and fuzzers.

#ifndef HARNESS_DICTIONARY_INVARIANTS_H_
#define HARNESS_DICTIONARY_INVARIANTS_H_

#include <string>
#include <vector>

#include "tambex_connection_dictionary.h"
#include "tambex_shared_dictionary.h"

namespace tambex_test {

// Empty when everything holds, else what broke: every pair knows its name,
// the pairs' costs add up to the connection's held bytes, which stay within
// the bound, and the order of use lists every pair exactly once.
std::string CheckBound(const net::TamBexConnectionDictionary& connection);

// Empty when everything holds, else what broke: CheckBound() for each
// connection, every value's count equals the number of (name, id) pairs over
// `connections` that point at it, every pair points into the table of its
// own name, no table and no id map is empty. `connections` must be every
// connection dictionary over `shared`.
std::string CheckReferenceCounts(
    const net::TamBexSharedDictionary& shared,
    const std::vector<const net::TamBexConnectionDictionary*>& connections);

}  // namespace tambex_test

#endif  // HARNESS_DICTIONARY_INVARIANTS_H_

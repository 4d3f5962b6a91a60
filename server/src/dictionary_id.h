// Drawing a connection's dictionary id when the policy fixes none.
//
// Eight characters: an upper-case letter other than E, R and V (readable,
// and far from the lower-case v, e and r that mark a version piece), then
// letters and digits. Ids differ between connections of one process and,
// through the seed, between processes.

#ifndef SERVER_SRC_DICTIONARY_ID_H_
#define SERVER_SRC_DICTIONARY_ID_H_

#include <cstdint>
#include <string>

namespace tambex_server {

// A fresh dictionary id from `seed`, a process-wide draw counter (safe to
// use from several threads) and `salt` (the caller's object address).
std::string DrawDictionaryId(uint64_t seed, uint64_t salt);

}  // namespace tambex_server

#endif  // SERVER_SRC_DICTIONARY_ID_H_

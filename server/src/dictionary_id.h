// Drawing a connection's dictionary id when the policy fixes none.
//
// Eight characters from the operating system's random source: an
// upper-case letter other than E, R and V (readable, and far from the
// lower-case v, e and r that mark a version piece), then letters and
// digits, each drawn uniformly. About 46 bits: a client that wants to aim
// at another client's state cannot guess the id, and a wrong guess costs
// the connection its state.

#ifndef SERVER_SRC_DICTIONARY_ID_H_
#define SERVER_SRC_DICTIONARY_ID_H_

#include <string>

namespace tambex_server {

// Fills `id` with a fresh dictionary id and returns true; returns false,
// with `id` empty, when the operating system gives no random bytes (then
// the connection must not take part). Safe to call from several threads.
bool DrawDictionaryId(std::string& id);

}  // namespace tambex_server

#endif  // SERVER_SRC_DICTIONARY_ID_H_

// Small text helpers of the checker: names compared without regard to
// ASCII case, as HTTP compares them; values compared byte for byte.

#ifndef TOOLS_CHECK_TEXT_H_
#define TOOLS_CHECK_TEXT_H_

#include <string>
#include <vector>

namespace tambex_check {

// The protocol's header names, as our client spells them.
extern const char kOfferHeader[];       // x-TAMbex
extern const char kDictionaryHeader[];  // x-TAMbex-Dictionary
extern const char kEntriesHeader[];     // x-TAMbex-Entries
extern const char kStopHeader[];        // x-TAMbex-Stop

bool SameName(const std::string& a, const std::string& b);
// Whether `name` is one of the protocol's headers (any case).
bool IsProtocolName(const std::string& name);
std::string Lower(const std::string& text);
// `text` without leading and trailing spaces and tabs.
std::string Trim(const std::string& text);
// `text` cut to `limit` bytes with "..." when longer; control bytes shown
// as \xNN, so that a message stays on one line.
std::string Shorten(const std::string& text, std::size_t limit);
// The pieces of `text` between `separator`s (empty pieces kept).
std::vector<std::string> Split(const std::string& text, char separator);

}  // namespace tambex_check

#endif  // TOOLS_CHECK_TEXT_H_

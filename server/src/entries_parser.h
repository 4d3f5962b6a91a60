// Reads the value of a compressed request's entries header: ids separated
// by commas, the dictionary id last ("12, 40, D7"; "D7" alone lists none).
//
// Pieces are trimmed of spaces and tabs. Every piece but the last must be a
// plain decimal number (digits only: no sign, no blank inside, no empty
// piece). The work is linear in the value and allocates nothing beyond the
// caller's id list.

#ifndef SERVER_SRC_ENTRIES_PARSER_H_
#define SERVER_SRC_ENTRIES_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tambex_server {

// The two parts of an entries value: the ids' text, up to and including the
// last comma (empty when there is none), and the dictionary id after it,
// trimmed. Both view `value`.
struct EntriesParts {
  std::string_view ids;
  std::string_view dictionary_id;
};
EntriesParts SplitEntries(std::string_view value);

enum class IdsResult { kOk, kMalformed, kUnknownId, kTooMany };

// Parses `ids_text` (EntriesParts::ids: empty, or ending with a comma) into
// `ids` (cleared first), each as
// its offset from `first_id`. Fails, with `ids` in no particular state, when
// a piece is not a plain decimal number (kMalformed), an id lies outside
// [first_id, end_id) (kUnknownId), or the list holds more than `max_ids` ids
// (kTooMany); the first failing piece decides.
IdsResult ParseIds(std::string_view ids_text, uint32_t first_id,
                   uint32_t end_id, std::size_t max_ids,
                   std::vector<uint32_t>& ids);

}  // namespace tambex_server

#endif  // SERVER_SRC_ENTRIES_PARSER_H_

// Reads the value of a compressed request's entries header: ids separated
// by commas, the dictionary id last ("12, 40, D7"; "D7" alone lists none).
//
// Pieces are trimmed of spaces and tabs. Every piece but the last must be a
// plain decimal number (digits only: no sign, no blank inside, no empty
// piece). The work is linear in the value and allocates nothing beyond the
// caller's id list.

#ifndef SERVER_SRC_ENTRIES_PARSER_H_
#define SERVER_SRC_ENTRIES_PARSER_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace tambex_server {

// Parses `value` into `ids` (cleared first) and `*dictionary_id`. Returns
// false, with `ids` in no particular state, when a piece is not a plain
// decimal number, an id is `ids_given` or more (never given), or the list
// holds more than `max_ids` ids. `*dictionary_id` views `value`.
bool ParseEntries(std::string_view value, uint32_t ids_given,
                  std::size_t max_ids, std::vector<uint32_t>& ids,
                  std::string_view* dictionary_id);

}  // namespace tambex_server

#endif  // SERVER_SRC_ENTRIES_PARSER_H_

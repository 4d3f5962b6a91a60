#include "entries_parser.h"

#include "ascii.h"

namespace tambex_server {

bool ParseEntries(std::string_view value, uint32_t ids_given,
                  std::size_t max_ids, std::vector<uint32_t>& ids,
                  std::string_view* dictionary_id) {
  ids.clear();
  for (;;) {
    const std::size_t comma = value.find(',');
    if (comma == std::string_view::npos) break;
    uint32_t id;
    if (ids.size() == max_ids ||
        !ParseDecimalBelow(TrimBlanks(value.substr(0, comma)), ids_given,
                           &id)) {
      return false;
    }
    ids.push_back(id);
    value.remove_prefix(comma + 1);
  }
  *dictionary_id = TrimBlanks(value);
  return true;
}

}  // namespace tambex_server

#include "entries_parser.h"

#include <cstring>

#include "ascii.h"

namespace tambex_server {

namespace {
constexpr uint64_t kSaturated = uint64_t{1} << 40;
}  // namespace

bool ParseEntries(std::string_view value, uint32_t ids_given,
                  std::size_t max_ids, std::vector<uint32_t>& ids,
                  std::string_view* dictionary_id) {
  ids.clear();
  const char* const begin = value.data();
  const char* const end = begin + value.size();
  const char* p = begin;
  // One pass: each piece is blanks, digits, blanks; a comma after it makes
  // it an id. A piece that stops anywhere else is the last one.
  for (;;) {
    const char* piece = p;
    while (p != end && IsBlank(*p)) ++p;
    const char* digits = p;
    uint64_t n = 0;
    while (p != end && *p >= '0' && *p <= '9') {
      // Saturates far above any id: long runs of digits stay too large.
      if (n < kSaturated) n = n * 10 + static_cast<uint64_t>(*p - '0');
      ++p;
    }
    const bool number = p != digits;
    while (p != end && IsBlank(*p)) ++p;
    if (p != end && *p == ',') {
      if (!number || n >= ids_given || ids.size() == max_ids) return false;
      ids.push_back(static_cast<uint32_t>(n));
      ++p;
      continue;
    }
    // The dictionary id: the rest, which must hold no further comma.
    const std::size_t rest = static_cast<std::size_t>(end - piece);
    if (rest != 0 && std::memchr(piece, ',', rest) != nullptr) return false;
    *dictionary_id = TrimBlanks(std::string_view(piece, rest));
    return true;
  }
}

}  // namespace tambex_server

#include "entries_parser.h"

#include "ascii.h"

namespace tambex_server {

namespace {
constexpr uint64_t kSaturated = uint64_t{1} << 40;
}  // namespace

EntriesParts SplitEntries(std::string_view value) {
  const std::size_t last = value.rfind(',');
  if (last == std::string_view::npos)
    return EntriesParts{{}, TrimBlanks(value)};
  const std::size_t cut = last + 1;
  return EntriesParts{value.substr(0, cut), TrimBlanks(value.substr(cut))};
}

IdsResult ParseIds(std::string_view ids_text, uint32_t first_id,
                   uint32_t end_id, std::size_t max_ids,
                   std::vector<uint32_t>& ids) {
  ids.clear();
  const char* p = ids_text.data();
  const char* const end = p + ids_text.size();
  // Each piece is blanks, digits, blanks, then its comma. The text ends
  // with a comma, which stops every scan within it.
  while (p != end) {
    while (IsBlank(*p)) ++p;
    const char* digits = p;
    uint64_t n = 0;
    while (*p >= '0' && *p <= '9') {
      // Saturates far above any id: long runs of digits stay too large.
      if (n < kSaturated) n = n * 10 + static_cast<uint64_t>(*p - '0');
      ++p;
    }
    const bool number = p != digits;
    while (IsBlank(*p)) ++p;
    if (!number || *p != ',') return IdsResult::kMalformed;
    if (n < first_id || n >= end_id) return IdsResult::kUnknownId;
    if (ids.size() == max_ids) return IdsResult::kTooMany;
    ids.push_back(static_cast<uint32_t>(n - first_id));
    ++p;
  }
  return IdsResult::kOk;
}

}  // namespace tambex_server

/*
 * Compares, checks, parses and prints header text. Names go through Fold() where case must not
 * matter, and RenderHeaders() writes the line form that ParseHeaders() reads, so headers whose
 * names and values hold no separators survive the round trip.
 */
#include "header_text.h"

#include <algorithm>

namespace tambex_harness {

namespace {

// Only ASCII letters change, whatever the locale: 'H' becomes 'h' and other bytes are returned as
// they are.
char Fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return Fold(x) == Fold(y); });
}

std::string LowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = Fold(c);
  return lower;
}

bool IsToken(std::string_view name) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                       (c >= 'A' && c <= 'Z');
    if (!alnum && kSymbols.find(c) == std::string_view::npos) return false;
  }
  return true;
}

tambex_server::Headers ParseHeaders(const std::string& text) {
  tambex_server::Headers headers;
  std::string::size_type pos = 0;
  while (pos < text.size()) {
    std::string::size_type end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    std::string::size_type colon = line.find(": ");
    // Without ": " the value is empty: "Host:" and "Host" both give the name Host. Otherwise the
    // first ": " splits, so "A: b: c" has the value "b: c".
    if (colon == std::string::npos) {
      headers.push_back({line.substr(0, line.find(':')), ""});
    } else {
      headers.push_back({line.substr(0, colon), line.substr(colon + 2)});
    }
    pos = end + 1;
  }
  return headers;
}

std::string RenderHeaders(const tambex_server::Headers& headers) {
  std::string text;
  for (const auto& header : headers) {
    if (!text.empty()) text += "\n";
    text += header.name + ": " + header.value;
  }
  return text;
}

std::vector<std::string> ComparableLines(
    const tambex_server::Headers& headers) {
  std::vector<std::pair<std::string, const std::string*>> fields;
  fields.reserve(headers.size());
  for (const auto& header : headers) {
    fields.emplace_back(LowerName(header.name), &header.value);
  }
  // The sort is stable and looks at names only, so repeated headers keep their order: "b: 2", "A:
  // 0", "B: 1" become "a: 0", "b: 2", "b: 1".
  std::stable_sort(
      fields.begin(), fields.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> lines;
  lines.reserve(fields.size());
  for (const auto& field : fields) {
    lines.push_back(field.first + ": " + *field.second);
  }
  return lines;
}

}  // namespace tambex_harness

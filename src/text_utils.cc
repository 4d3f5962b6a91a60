#include "text_utils.h"

void Trim(std::string& s) {
  std::string::size_type first = s.find_first_not_of(' ');
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(s.find_last_not_of(' ') + 1);
  s.erase(0, first);
}

namespace {

// Splits at the characters for which `is_delimiter` holds.
template <typename IsDelimiter>
void Split(const std::string& text, std::vector<std::string>& pieces,
           IsDelimiter is_delimiter) {
  const std::string::size_type size = text.size();
  std::string::size_type pos = 0;
  while (true) {
    while (pos < size && is_delimiter(text[pos])) ++pos;
    if (pos == size) return;
    std::string::size_type end = pos;
    while (end < size && !is_delimiter(text[end])) ++end;
    // The piece is trimmed as it is cut: its spaces are never copied.
    std::string::size_type first = pos;
    while (first < end && text[first] == ' ') ++first;
    std::string::size_type last = end;
    while (last > first && text[last - 1] == ' ') --last;
    pieces.emplace_back(text, first, last - first);
    pos = end;
  }
}

}  // namespace

void TokenizeAndTrim(const std::string& text, std::vector<std::string>& pieces,
                     const std::string& delimiters) {
  if (delimiters.size() == 1) {
    const char delimiter = delimiters[0];
    Split(text, pieces, [delimiter](char c) { return c == delimiter; });
    return;
  }
  bool is_delimiter[256] = {};
  for (char c : delimiters) is_delimiter[static_cast<unsigned char>(c)] = true;
  Split(text, pieces, [&is_delimiter](char c) {
    return is_delimiter[static_cast<unsigned char>(c)];
  });
}

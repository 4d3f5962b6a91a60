/*
 * Trims spaces off header text and splits it at delimiter characters. TokenizeAndTrim chooses how
 * delimiters are found, memchr for a single one and a lookup table otherwise, and both ways feed
 * the same Split loop, which hands each stretch to AppendTrimmed.
 */
#include "text_utils.h"

#include <cstring>

void Trim(std::string& s) {
  std::string::size_type first = s.find_first_not_of(' ');
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  // A non-space exists here, so the search succeeds, and cutting the tail first leaves `first`
  // valid.
  s.erase(s.find_last_not_of(' ') + 1);
  s.erase(0, first);
}

namespace {

// Appends text[start, end) without its leading and trailing spaces.
void AppendTrimmed(const std::string& text, std::string::size_type start,
                   std::string::size_type end,
                   std::vector<std::string>& pieces) {
  while (start < end && text[start] == ' ') ++start;
  while (end > start && text[end - 1] == ' ') --end;
  // A stretch of spaces ends with start == end and still adds a piece: "a, ,b" split at ',' gives
  // "a", "" and "b".
  pieces.emplace_back(text, start, end - start);
}

// Splits at the characters for which `is_delimiter` holds; `find_end` gives
// the first delimiter at or after a position, or the end of text.
template <typename IsDelimiter, typename FindEnd>
void Split(const std::string& text, std::vector<std::string>& pieces,
           IsDelimiter is_delimiter, FindEnd find_end) {
  const std::string::size_type size = text.size();
  std::string::size_type pos = 0;
  while (true) {
    while (pos < size && is_delimiter(text[pos])) ++pos;
    if (pos == size) return;
    // `pos` stands on a non-delimiter, so `end` lies beyond it and each round makes progress.
    std::string::size_type end = find_end(pos);
    AppendTrimmed(text, pos, end, pieces);
    pos = end;
  }
}

}  // namespace

void TokenizeAndTrim(const std::string& text, std::vector<std::string>& pieces,
                     const std::string& delimiters) {
  if (delimiters.size() == 1) {
    // The library's own case: one delimiter, found with memchr.
    const char delimiter = delimiters[0];
    Split(
        text, pieces, [delimiter](char c) { return c == delimiter; },
        [&text, delimiter](std::string::size_type pos) {
          const void* found =
              std::memchr(text.data() + pos, delimiter, text.size() - pos);
          return found == nullptr
                     ? text.size()
                     : static_cast<std::string::size_type>(
                           static_cast<const char*>(found) - text.data());
        });
    return;
  }
  bool is_delimiter[256] = {};
  // The cast keeps bytes above 0x7F from becoming negative indexes where char is signed.
  for (char c : delimiters) is_delimiter[static_cast<unsigned char>(c)] = true;
  auto test = [&is_delimiter](char c) {
    return is_delimiter[static_cast<unsigned char>(c)];
  };
  Split(text, pieces, test, [&text, &test](std::string::size_type pos) {
    while (pos < text.size() && !test(text[pos])) ++pos;
    return pos;
  });
}

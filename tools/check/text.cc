/*
 * Compares, trims, cuts and splits the short texts of headers and messages, folding case for ASCII
 * letters only, so that the program's locale plays no part.
 */
#include "text.h"

#include <cstdio>

namespace tambex_check {

const char kOfferHeader[] = "x-TAMbex";
const char kDictionaryHeader[] = "x-TAMbex-Dictionary";
const char kEntriesHeader[] = "x-TAMbex-Entries";
const char kStopHeader[] = "x-TAMbex-Stop";

namespace {
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
}  // namespace

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

bool IsProtocolName(const std::string& name) {
  for (const char* known :
       {kOfferHeader, kDictionaryHeader, kEntriesHeader, kStopHeader}) {
    if (SameName(name, known)) return true;
  }
  return false;
}

std::string Lower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = LowerChar(c);
  return lower;
}

std::string Trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// The limit counts bytes of the input, not of the result, where an escape takes four: with limit
// 2, an a, a line feed and a b give a\x0a... as the result.
std::string Shorten(const std::string& text, std::size_t limit) {
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass for a
    // control byte.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (text.size() > limit) shown += "...";
  return shown;
}

// There is one piece more than there are separators, so the result is never empty: "a,,b" gives
// three pieces and an empty text gives one empty piece.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace tambex_check

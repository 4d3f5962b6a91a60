// Byte-level text helpers for header names and values: letter case folded
// for ASCII only (names), values compared and hashed exactly. None of these
// fails or allocates, whatever its input.

#ifndef SERVER_SRC_ASCII_H_
#define SERVER_SRC_ASCII_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tambex_server {

// Whether `a` and `b`, of equal length, are equal once 'A'..'Z' are mapped
// onto 'a'..'z'.
bool EqualBytesIgnoringCase(const char* a, const char* b, std::size_t n);

// Whether `a` and `b` are equal once 'A'..'Z' are mapped onto 'a'..'z'.
// Names of other lengths are told apart without a call.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         EqualBytesIgnoringCase(a.data(), b.data(), a.size());
}

// One of 64 bits for a name, the same in any letter case, from its length
// and its last character (which tell most header names apart): a quick
// filter before names are compared.
inline unsigned NameBitIndex(std::string_view name) {
  const unsigned last =
      name.empty() ? 0u : (static_cast<unsigned char>(name.back()) | 0x20u);
  return static_cast<unsigned>((name.size() * 9 + last) & 63);
}
inline uint64_t NameBit(std::string_view name) {
  return uint64_t{1} << NameBitIndex(name);
}

// A 64-bit hash of `name` that ignores ASCII letter case.
uint64_t HashName(std::string_view name);
// A 64-bit hash of the exact bytes of `value`.
uint64_t HashValue(std::string_view value);
// One hash for a (name, value) pair from the hashes of both.
uint64_t CombineHashes(uint64_t name_hash, uint64_t value_hash);

// Whether `name` is a non-empty HTTP token (letters, digits and
// !#$%&'*+-.^_`|~).
bool IsToken(std::string_view name);

// Whether `value` holds CR, LF or NUL, which no header line can carry.
bool HasLineBreakOrNul(std::string_view value);

// Whether `c` is a space or a tab, the blanks around list pieces.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `text` without spaces and tabs at either end.
inline std::string_view TrimBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace tambex_server

#endif  // SERVER_SRC_ASCII_H_

// Byte-level text helpers for header names and values: letter case folded
// for ASCII only (names), values compared and hashed exactly. None of these
// fails or allocates, whatever its input.

#ifndef SERVER_SRC_ASCII_H_
#define SERVER_SRC_ASCII_H_

#include <cstdint>
#include <string_view>

namespace tambex_server {

// Whether `a` and `b` are equal once 'A'..'Z' are mapped onto 'a'..'z'.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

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

// `text` without spaces and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

// Reads `text` as a plain decimal number: one or more digits and nothing
// else. Returns false when it is not one or when it is `limit` or more;
// otherwise stores it in `*out`.
bool ParseDecimalBelow(std::string_view text, uint32_t limit, uint32_t* out);

}  // namespace tambex_server

#endif  // SERVER_SRC_ASCII_H_

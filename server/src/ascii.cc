#include "ascii.h"

#include <cstring>

namespace tambex_server {

namespace {

unsigned char Fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}

constexpr uint64_t kBytes01 = 0x0101010101010101ull;
constexpr uint64_t kBytes80 = 0x8080808080808080ull;

// Fold() on each of the eight bytes of `w`: bit 7 of a byte of `from_a`
// tells that its lower seven bits are 'A' or more, of `past_z` that they
// are past 'Z'; a byte below 0x80 between them gets the case bit 0x20
// (0x80 >> 2).
uint64_t FoldWord(uint64_t w) {
  const uint64_t low = w & ~kBytes80;
  const uint64_t from_a = low + (0x80 - 'A') * kBytes01;
  const uint64_t past_z = low + (0x80 - 'Z' - 1) * kBytes01;
  const uint64_t upper = from_a & ~past_z & ~w & kBytes80;
  return w | (upper >> 2);
}

// EqualBytesIgnoringCase() for fewer than eight bytes, one at a time.
bool EqualShortIgnoringCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i] && Fold(static_cast<unsigned char>(a[i])) !=
                            Fold(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

uint64_t Mix(uint64_t h) {
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return h;
}

}  // namespace

bool EqualBytesIgnoringCase(const char* a, const char* b, std::size_t n) {
  if (n < 8) return EqualShortIgnoringCase(a, b, n);
  // Eight bytes at a time: names are compared on every request, and most
  // come in the spelling they are compared with. The last word may overlap
  // the one before it.
  for (std::size_t i = 0;; i += 8) {
    if (i + 8 > n) i = n - 8;
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y && FoldWord(x) != FoldWord(y)) return false;
    if (i + 8 == n) return true;
  }
}

uint64_t HashName(std::string_view name) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (char c : name) {
    h = (h ^ Fold(static_cast<unsigned char>(c))) * 0x100000001B3ull;
  }
  return Mix(h ^ name.size());
}

uint64_t HashValue(std::string_view value) {
  // Eight bytes at a time: values (cookies, user agents) are long.
  uint64_t h = value.size() * kMultiplier;
  const char* p = value.data();
  std::size_t left = value.size();
  while (left >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 32;
    p += 8;
    left -= 8;
  }
  uint64_t tail = 0;
  if (left != 0) std::memcpy(&tail, p, left);
  h = (h ^ tail) * kMultiplier;
  return Mix(h);
}

uint64_t CombineHashes(uint64_t name_hash, uint64_t value_hash) {
  return Mix(name_hash ^ (value_hash * kMultiplier));
}

namespace {

// The bytes of an HTTP token: letters, digits and !#$%&'*+-.^_`|~.
struct TokenBytes {
  bool is[256] = {};
  constexpr TokenBytes() {
    for (int c = '0'; c <= '9'; ++c) is[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) is[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) is[c] = true;
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) {
      is[static_cast<unsigned char>(c)] = true;
    }
  }
};
constexpr TokenBytes kTokenBytes;

}  // namespace

bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!kTokenBytes.is[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

bool HasLineBreakOrNul(std::string_view value) {
  const void* data = value.data();
  const std::size_t size = value.size();
  return std::memchr(data, '\r', size) != nullptr ||
         std::memchr(data, '\n', size) != nullptr ||
         std::memchr(data, '\0', size) != nullptr;
}

}  // namespace tambex_server

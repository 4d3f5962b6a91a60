#include "ascii.h"

#include <cstring>

namespace tambex_server {

namespace {

unsigned char Fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

uint64_t Mix(uint64_t h) {
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return h;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && Fold(static_cast<unsigned char>(a[i])) !=
                            Fold(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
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
  std::memcpy(&tail, p, left);
  h = (h ^ tail) * kMultiplier;
  return Mix(h);
}

uint64_t CombineHashes(uint64_t name_hash, uint64_t value_hash) {
  return Mix(name_hash ^ (value_hash * kMultiplier));
}

bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                 (c >= 'A' && c <= 'Z');
    if (!alnum && (c == '\0' || std::strchr("!#$%&'*+-.^_`|~", c) == nullptr)) {
      return false;
    }
  }
  return true;
}

bool HasLineBreakOrNul(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

std::string_view TrimBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

bool ParseDecimalBelow(std::string_view text, uint32_t limit, uint32_t* out) {
  if (text.empty()) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n >= limit) return false;  // also keeps n far from overflow
  }
  *out = static_cast<uint32_t>(n);
  return true;
}

}  // namespace tambex_server

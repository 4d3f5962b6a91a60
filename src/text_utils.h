// Header text handling shared by the whole library: trimming, splitting, and
// the ordering of header names without regard to ASCII letter case.
//
// Strings are byte strings; no character encoding is assumed. None of these
// functions fails, whatever its input.

#ifndef SRC_TEXT_UTILS_H_
#define SRC_TEXT_UTILS_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Strips the space character (0x20 only; tabs and line ends stay) from both
// ends of `s`, in place.
void Trim(std::string& s);

// Splits `text` at every character that occurs in `delimiters` and appends
// the pieces, each trimmed, to `pieces` in order. A run of delimiters
// separates like one and delimiters at either end produce nothing, so an
// empty text or one made only of delimiters appends nothing; a stretch of
// spaces alone between delimiters appends an empty piece. What `pieces`
// already holds stays in front.
void TokenizeAndTrim(const std::string& text, std::vector<std::string>& pieces,
                     const std::string& delimiters);

// Orders strings byte by byte after mapping 'A'..'Z' onto 'a'..'z' (no other
// byte is folded); a proper prefix comes first. Names that differ only in
// ASCII letter case are equivalent, so a container keyed with it holds them
// as one key, spelled as first inserted. Compares in place and allocates
// nothing.
struct ci_less {
  bool operator()(const std::string& a, const std::string& b) const {
    const char* pa = a.data();
    const char* pb = b.data();
    const std::string::size_type n = a.size() < b.size() ? a.size() : b.size();
    std::string::size_type i = 0;
    while (i < n) {
      i = FirstDifference(pa, pb, i, n);
      if (i == n) break;
      unsigned char ca = Fold(static_cast<unsigned char>(pa[i]));
      unsigned char cb = Fold(static_cast<unsigned char>(pb[i]));
      if (ca != cb) return ca < cb;
      ++i;
    }
    return a.size() < b.size();
  }

  // 'A'..'Z' to 'a'..'z', as tolower() does in the C locale, whatever locale
  // the process has set.
  static unsigned char Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
  }

 private:
  // The first position from `i` on, below `n`, where the bytes differ
  // exactly; `n` when none does. Names share long prefixes ("Accept-",
  // "Sec-Fetch-"), so equal stretches are skipped eight bytes at a time.
  static std::string::size_type FirstDifference(const char* pa, const char* pb,
                                                std::string::size_type i,
                                                std::string::size_type n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (i + 8 <= n) {
      std::uint64_t x, y;
      std::memcpy(&x, pa + i, 8);
      std::memcpy(&y, pb + i, 8);
      if (x != y) return i + static_cast<unsigned>(__builtin_ctzll(x ^ y)) / 8;
      i += 8;
    }
#endif
    while (i < n && pa[i] == pb[i]) ++i;
    return i;
  }
};

#endif  // SRC_TEXT_UTILS_H_

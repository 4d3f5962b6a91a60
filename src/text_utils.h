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
#include <string_view>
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

// The same split over a view, without copying: hands each trimmed piece of
// `text`, split at `delimiter`, to `visit` in order, as a view into `text`.
// Stops early, returning false, when `visit` returns false.
template <typename Visit>
bool ForEachTrimmedPiece(std::string_view text, char delimiter, Visit visit) {
  const std::string_view::size_type size = text.size();
  std::string_view::size_type pos = 0;
  while (true) {
    while (pos < size && text[pos] == delimiter) ++pos;
    if (pos == size) return true;
    std::string_view::size_type end = text.find(delimiter, pos);
    if (end == std::string_view::npos) end = size;
    std::string_view::size_type first = pos, last = end;
    while (first < last && text[first] == ' ') ++first;
    while (last > first && text[last - 1] == ' ') --last;
    if (!visit(text.substr(first, last - first))) return false;
    pos = end;
  }
}

// Orders strings byte by byte after mapping 'A'..'Z' onto 'a'..'z' (no other
// byte is folded); a proper prefix comes first. Names that differ only in
// ASCII letter case are equivalent, so a container keyed with it holds them
// as one key, spelled as first inserted. Compares in place and allocates
// nothing. Transparent: containers keyed with it are searched with a view
// or a string alike, without making a string.
struct ci_less {
  using is_transparent = void;

  bool operator()(std::string_view a, std::string_view b) const {
    const char* pa = a.data();
    const char* pb = b.data();
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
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
  // "Sec-Fetch-"), so equal stretches are skipped eight bytes at a time,
  // and the last few bytes read as one word that overlaps bytes already
  // found equal, so a position found is never before `i`.
  static std::size_t FirstDifference(const char* pa, const char* pb,
                                     std::size_t i, std::size_t n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (i + 8 <= n) {
      while (i + 8 <= n) {
        std::uint64_t x, y;
        std::memcpy(&x, pa + i, 8);
        std::memcpy(&y, pb + i, 8);
        if (x != y)
          return i + static_cast<unsigned>(__builtin_ctzll(x ^ y)) / 8;
        i += 8;
      }
      if (i == n) return n;
      // The tail as the last eight bytes, which overlap the equal ones.
      std::uint64_t x, y;
      std::memcpy(&x, pa + n - 8, 8);
      std::memcpy(&y, pb + n - 8, 8);
      if (x == y) return n;
      return n - 8 + static_cast<unsigned>(__builtin_ctzll(x ^ y)) / 8;
    }
    if (i + 4 <= n) {
      // Four to seven bytes: the first four, then the last four, which
      // overlap them.
      std::uint32_t x, y;
      std::memcpy(&x, pa + i, 4);
      std::memcpy(&y, pb + i, 4);
      if (x != y) return i + static_cast<unsigned>(__builtin_ctz(x ^ y)) / 8;
      std::memcpy(&x, pa + n - 4, 4);
      std::memcpy(&y, pb + n - 4, 4);
      if (x == y) return n;
      return n - 4 + static_cast<unsigned>(__builtin_ctz(x ^ y)) / 8;
    }
#endif
    while (i < n && pa[i] == pb[i]) ++i;
    return i;
  }
};

// Whether the `n` bytes at `pa` and `pb` are equal, `n` being from one to
// two words: the first word and the last, which overlaps it, cover them.
template <typename Word>
inline bool SameWordEnds(const char* pa, const char* pb, std::size_t n) {
  Word x0, y0, x1, y1;
  std::memcpy(&x0, pa, sizeof(Word));
  std::memcpy(&y0, pb, sizeof(Word));
  std::memcpy(&x1, pa + n - sizeof(Word), sizeof(Word));
  std::memcpy(&y1, pb + n - sizeof(Word), sizeof(Word));
  return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

// Whether `a` and `b` hold the same bytes. Texts of up to sixteen bytes,
// most header names, are compared inline as overlapping words; longer ones
// through memcmp().
inline bool SameBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 8 && n <= 16) {
    return SameWordEnds<std::uint64_t>(a.data(), b.data(), n);
  }
  if (n >= 4 && n < 8) {
    return SameWordEnds<std::uint32_t>(a.data(), b.data(), n);
  }
  return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
}

// Whether `a` and `b` are one name under ci_less: equal once 'A'..'Z' are
// mapped onto 'a'..'z'. Names of other lengths are told apart at once.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ci_less::Fold(static_cast<unsigned char>(a[i])) !=
        ci_less::Fold(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

#endif  // SRC_TEXT_UTILS_H_

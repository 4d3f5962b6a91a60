// Header text handling shared by the whole library: trimming, splitting, and
// the ordering of header names without regard to ASCII letter case.
//
// Strings are byte strings; no character encoding is assumed. None of these
// functions fails, whatever its input.

#ifndef SRC_TEXT_UTILS_H_
#define SRC_TEXT_UTILS_H_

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
  bool operator()(const std::string& a, const std::string& b) const;
};

#endif  // SRC_TEXT_UTILS_H_

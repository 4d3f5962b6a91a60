#include "text_utils.h"

#include <algorithm>
#include <cstring>

namespace {

// 'A'..'Z' to 'a'..'z', as tolower() in the C locale, without the locale
// lookup.
inline unsigned char FoldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}

}  // namespace

void Trim(std::string& s) {
  std::string::size_type first = s.find_first_not_of(' ');
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(s.find_last_not_of(' ') + 1);
  s.erase(0, first);
}

void TokenizeAndTrim(const std::string& text, std::vector<std::string>& pieces,
                     const std::string& delimiters) {
  std::string::size_type pos = 0;
  while (true) {
    std::string::size_type start = text.find_first_not_of(delimiters, pos);
    if (start == std::string::npos) return;
    std::string::size_type end = text.find_first_of(delimiters, start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    Trim(pieces.back());
    pos = end;
  }
}

bool ci_less::operator()(const std::string& a, const std::string& b) const {
  const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
  const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
  std::string::size_type n = std::min(a.size(), b.size());
  for (std::string::size_type i = 0; i < n; ++i) {
    unsigned char ca = FoldAscii(pa[i]);
    unsigned char cb = FoldAscii(pb[i]);
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

// Letter case in names: the word-at-a-time compare agrees with folding
// 'A'..'Z' byte by byte, for every pair of bytes at every place in a word
// and in the bytes after the last whole word.

#include "ascii.h"

#include <string>

#include "gtest/gtest.h"

namespace {

unsigned char Lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

TEST(AsciiTest, EqualsIgnoringCaseFoldsLettersOnly) {
  // 8 and 16: whole words only; 11 and 19: a tail after them.
  for (std::size_t length : {8u, 11u, 16u, 19u}) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string a(length, 'k');
      std::string b(length, 'K');
      for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 256; ++y) {
          a[at] = static_cast<char>(x);
          b[at] = static_cast<char>(y);
          const bool expected = Lower(static_cast<unsigned char>(x)) ==
                                Lower(static_cast<unsigned char>(y));
          ASSERT_EQ(tambex_server::EqualsIgnoringCase(a, b), expected)
              << "length " << length << ", byte " << at << ": " << x
              << " against " << y;
        }
      }
    }
  }
}

}  // namespace

#include "text_utils.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace {

using Pieces = std::vector<std::string>;

TEST(TrimTest, StripsSpacesOnlyFromBothEnds) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},           {"   ", ""},  {"  a b  ", "a b"}, {"\ta\t", "\ta\t"},
      {" \r\n ", "\r\n"}, {"ab", "ab"}, {" x", "x"},        {"x ", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.in + "\"");
    std::string s = c.in;
    Trim(s);
    EXPECT_EQ(s, c.out);
  }
}

TEST(TokenizeAndTrimTest, SplitsAtAnyDelimiterAndTrimsPieces) {
  const struct {
    std::string text, delimiters;
    Pieces pieces;
  } cases[] = {
      {"", ",", {}},
      {",,,", ",", {}},
      {"a,b", ",", {"a", "b"}},
      {",a,,b,", ",", {"a", "b"}},
      {" a , b ", ",", {"a", "b"}},
      {"a, ,b", ",", {"a", "", "b"}},
      {"   ", ",", {""}},
      {"a", ",", {"a"}},
      {"a, ", ",", {"a", ""}},
      {"1=x=y", "=", {"1", "x", "y"}},
      {"=1=x", "=", {"1", "x"}},
      {"a,b;c", ",;", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" on \"" + c.delimiters + "\"");
    Pieces pieces;
    TokenizeAndTrim(c.text, pieces, c.delimiters);
    EXPECT_EQ(pieces, c.pieces);
    // The split over views, used on the library's one-character sets,
    // yields the same pieces.
    if (c.delimiters.size() == 1) {
      Pieces views;
      ForEachTrimmedPiece(c.text, c.delimiters[0], [&](std::string_view p) {
        views.emplace_back(p);
        return true;
      });
      EXPECT_EQ(views, c.pieces);
    }
  }
}

TEST(TokenizeAndTrimTest, AppendsAfterExistingPieces) {
  Pieces pieces{"kept"};
  TokenizeAndTrim("a,b", pieces, ",");
  EXPECT_EQ(pieces, (Pieces{"kept", "a", "b"}));
}

TEST(CiLessTest, OrdersAfterFoldingAsciiCapitalsOnly) {
  const struct {
    std::string a, b;
    bool a_before_b, b_before_a;
  } cases[] = {
      {"Accept", "accept", false, false},
      {"Accept", "accept-encoding", true, false},
      {"a", "Z", true, false},
      {"_x", "A", true, false},  // folding to lower case puts '_' first
      {"", "a", true, false},
      {"", "", false, false},
      {"\xC4", "\xE4", true, false},  // bytes above ASCII are not folded
      {"\xE4", "a", false, true},     // and compare as unsigned
      {"x-TAMbex-Stop", "X-TAMBEX-STOP", false, false},
      // Names longer than a block of eight bytes, differing after it.
      {"Sec-Fetch-Dest", "Sec-Fetch-Mode", true, false},
      {"Accept-Language", "Accept-Languages", true, false},
      {"sec-fetch-site", "SEC-FETCH-SITE", false, false},
      // Case differences inside a block before the real difference.
      {"ACCEPT-encoding", "accept-language", true, false},
      {"Sec-FETCH-a", "sec-fetch-B", true, false},
      {"aBcDeFgHiJkLmNoPz", "AbCdEfGhIjKlMnOpQ", false, true},
      {"aBcDeFgHiJkLmNoPq", "AbCdEfGhIjKlMnOpQ", false, false},
  };
  ci_less less;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(less(c.a, c.b), c.a_before_b);
    EXPECT_EQ(less(c.b, c.a), c.b_before_a);
  }
}

// Every length up to three blocks of eight, and differences (of case or of
// byte) at every place, against the order the definition gives: the names
// folded to lower case, then compared as unsigned bytes. Equality of bytes
// is checked on the same names.
TEST(CiLessTest, AgreesWithComparingFoldedNamesAtEveryLengthAndPlace) {
  const auto folded = [](std::string s) {
    for (char& c : s)
      c = static_cast<char>(ci_less::Fold(static_cast<unsigned char>(c)));
    return std::vector<unsigned char>(s.begin(), s.end());
  };
  const std::string alphabet = "aAbB-z\xE4";
  std::mt19937 random(29);
  ci_less less;
  for (int round = 0; round < 20000; ++round) {
    std::string a(random() % 25, 'a');
    for (char& c : a) c = alphabet[random() % alphabet.size()];
    // Mostly a near copy, so that the names share long stretches.
    std::string b = a;
    if (random() % 4 == 0) b.resize(random() % 25, 'b');
    for (int changes = random() % 3; changes > 0 && !b.empty(); --changes) {
      b[random() % b.size()] = alphabet[random() % alphabet.size()];
    }
    SCOPED_TRACE(a + " vs " + b);
    const auto fa = folded(a), fb = folded(b);
    ASSERT_EQ(less(a, b), std::lexicographical_compare(fa.begin(), fa.end(),
                                                       fb.begin(), fb.end()));
    ASSERT_EQ(EqualsIgnoringCase(a, b), fa == fb);
    ASSERT_EQ(SameBytes(a, b), a == b);
  }
}

TEST(CiLessTest, MapKeepsFirstSpellingOfOneName) {
  std::map<std::string, int, ci_less> names;
  names.emplace("Cookie", 1);
  names.emplace("cookie", 2);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names.begin()->first, "Cookie");
  EXPECT_EQ(names.begin()->second, 1);
}

}  // namespace

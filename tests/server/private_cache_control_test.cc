// The Cache-Control value of a response that carries the protocol's
// header, through the C++ and the C interface: never storable by a shared
// cache, the application's other directives kept.

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tambex_server/server_connection.h"
#include "tambex_server/tambex_server.h"

namespace {

// The value through the C interface, with a buffer of the promised size.
std::string ThroughC(const tambex_server::Headers& response) {
  std::vector<tambex_server_header> headers;
  size_t total = 0;
  for (const auto& h : response) {
    headers.push_back(
        {h.name.data(), h.name.size(), h.value.data(), h.value.size()});
    total += h.value.size();
  }
  const size_t cap = 7 + 2 * (headers.size() + total);
  std::string out(cap, '?');
  const size_t n = tambex_server_private_cache_control(
      headers.data(), headers.size(), &out[0], out.size());
  EXPECT_LE(n, cap);
  out.resize(n);
  return out;
}

TEST(PrivateCacheControlTest, SharedCachesNeverStoreTheResponse) {
  struct Case {
    tambex_server::Headers response;
    const char* value;
  };
  const Case cases[] = {
      {{}, "private"},
      {{{"Content-Type", "text/html"}}, "private"},
      {{{"Cache-Control", "public, max-age=3600"}}, "max-age=3600, private"},
      {{{"cache-control", "s-maxage=600,max-age=60 , PUBLIC"}},
       "max-age=60, private"},
      {{{"Cache-Control", "no-cache"},
        {"Vary", "Accept"},
        {"CACHE-CONTROL", "must-revalidate"}},
       "no-cache, must-revalidate, private"},
      // A field list lets a shared cache store the rest of the response.
      {{{"Cache-Control", "private=\"Set-Cookie\", max-age=5"}},
       "max-age=5, private"},
      {{{"Cache-Control", "private"}}, "private"},
      // A comma inside quotes belongs to the directive.
      {{{"Cache-Control", "no-cache=\"Set-Cookie, X-A\", public"}},
       "no-cache=\"Set-Cookie, X-A\", private"},
      {{{"Cache-Control", "x=\"a\\\",public\", immutable"}},
       "x=\"a\\\",public\", immutable, private"},
      {{{"Cache-Control", ",, ,"}, {"Cache-Control", ""}}, "private"},
      // Names that merely begin like a dropped one are kept.
      {{{"Cache-Control", "publicity, s-maxage-x=1, privately"}},
       "publicity, s-maxage-x=1, privately, private"},
      {{{"Cache-Control", "a,b,c,d,e"}}, "a, b, c, d, e, private"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(tambex_server::PrivateCacheControl(c.response), c.value);
    EXPECT_EQ(ThroughC(c.response), c.value);
  }
}

// A directive that is not written as HTTP writes one (a token, or a token,
// "=" and a token or a quoted string) is dropped: caches read such text in
// different ways, and an unbalanced quote would otherwise swallow the
// "private" after it. Every directive kept is balanced, so "private" is
// always a directive of its own, whichever way a cache splits the value.
TEST(PrivateCacheControlTest, MalformedDirectivesNeverHidePrivate) {
  struct Case {
    const char* cache_control;
    const char* value;
  };
  const Case cases[] = {
      {"max-age=300, ext=\"a", "max-age=300, private"},
      {"ext=\"a, public, max-age=300", "private"},
      {"ext=\"a\\\", max-age=1", "private"},  // ends in an escape
      {"ext=\"a\\", "private"},               // a backslash, then the end
      {"max-age=5, a\"b, c\"d, no-store", "max-age=5, no-store, private"},
      {"max-age=5, ext=\"a\"b, no-store", "max-age=5, no-store, private"},
      {"max-age = 5, no-store", "no-store, private"},
      {"=5, max-age=5", "max-age=5, private"},
      {"ext=, max-age=5", "max-age=5, private"},
      {"ext=\"tab\there\", max-age=5", "ext=\"tab\there\", max-age=5, private"},
      {"ext=\"bell\a\", max-age=5", "max-age=5, private"},
      {"ext=\"\", max-age=5", "ext=\"\", max-age=5, private"},
      {"\"quoted\", max-age=5", "max-age=5, private"},
      {"max-age=5;x, no-store", "no-store, private"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cache_control);
    const tambex_server::Headers response = {
        {"Cache-Control", c.cache_control}};
    EXPECT_EQ(tambex_server::PrivateCacheControl(response), c.value);
    EXPECT_EQ(ThroughC(response), c.value);
  }
  // An open quote in one header never reaches into the next one.
  const tambex_server::Headers two = {{"Cache-Control", "ext=\"a"},
                                      {"Cache-Control", "max-age=7"}};
  EXPECT_EQ(ThroughC(two), "max-age=7, private");
}

TEST(PrivateCacheControlTest, CInterfaceChecksItsArguments) {
  const tambex_server_header cc = {"Cache-Control", 13, "public", 6};
  char out[16];
  // Too small a buffer: the length comes back, nothing is written.
  std::memset(out, '?', sizeof out);
  EXPECT_EQ(tambex_server_private_cache_control(&cc, 1, out, 3), 7u);
  EXPECT_EQ(out[0], '?');
  EXPECT_EQ(tambex_server_private_cache_control(&cc, 1, nullptr, 0), 7u);
  EXPECT_EQ(tambex_server_private_cache_control(nullptr, 0, out, sizeof out),
            7u);
  EXPECT_EQ(std::string(out, 7), "private");

  EXPECT_EQ(tambex_server_private_cache_control(nullptr, 1, out, sizeof out),
            0u);
  const tambex_server_header null_value = {"Cache-Control", 13, nullptr, 4};
  EXPECT_EQ(
      tambex_server_private_cache_control(&null_value, 1, out, sizeof out), 0u);
  const tambex_server_header null_name = {nullptr, 3, "x", 1};
  EXPECT_EQ(tambex_server_private_cache_control(&null_name, 1, out, sizeof out),
            0u);
}

}  // namespace

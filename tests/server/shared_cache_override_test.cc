// The headers a response that carries the protocol's header goes out
// without, through the C interface: those that let a shared cache store it,
// or keep it fresh, whatever its private Cache-Control says.

#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "tambex_server/tambex_server.h"

namespace {

// 2026-12-25 12:00:00 UTC.
const long long kNow = 1798200000;

int Overrides(const std::string& name, const std::string& value,
              long long now = kNow) {
  return tambex_server_overrides_private(name.data(), name.size(), value.data(),
                                         value.size(), now);
}

TEST(SharedCacheOverrideTest, HeadersThatOutrankCacheControlAreRemoved) {
  struct Case {
    const char* name;
    const char* value;
    int removed;
  };
  const Case cases[] = {
      // nginx's proxy_cache takes this validity over Cache-Control.
      {"X-Accel-Expires", "600", 1},
      {"x-accel-expires", "@1900000000", 1},
      {"X-Accel-Expires", "0", 1},
      // Varnish's built-in rules skip the private check when it is there;
      // surrogates follow it in place of Cache-Control.
      {"Surrogate-Control", "max-age=600", 1},
      {"SURROGATE-CONTROL", "", 1},
      // Targeted cache control, for CDNs in general or one CDN.
      {"CDN-Cache-Control", "max-age=600", 1},
      {"Cloudflare-CDN-Cache-Control", "max-age=600", 1},
      // Headers that merely look alike, and the rest, stay.
      {"Cache-Control", "public, max-age=600", 0},
      {"X-Accel-Expires-Not", "600", 0},
      {"Surrogate-Key", "page-7", 0},
      {"CDN-Cache-Control-X", "max-age=600", 0},
      {"Vary", "Accept-Encoding", 0},
      {"Last-Modified", "Thu, 24 Dec 2026 12:00:00 GMT", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.value);
    EXPECT_EQ(Overrides(c.name, c.value), c.removed);
  }
}

// Expires goes only where it could make the response fresh: a date after
// now in any of HTTP's three forms, or anything a cache might read as one.
// A date at or before now, and a plain number (such as "0", which caches
// read as a time in the past), say the response is stale already and stay,
// so that a browser's own cache keeps the application's word.
TEST(SharedCacheOverrideTest, ExpiresGoesWhenItWouldMakeTheAnswerFresh) {
  struct Case {
    const char* value;
    int removed;
  };
  const Case cases[] = {
      {"Fri, 25 Dec 2026 12:00:01 GMT", 1},
      {"Fri, 25 Dec 2026 12:00:00 GMT", 0},
      {"Fri, 25 Dec 2026 11:59:59 GMT", 0},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Fri, 01 Jan 2100 00:00:00 GMT", 1},
      {"Tue, 29 Feb 2028 00:00:00 GMT", 1},
      {"Thu, 24 Dec 2026 12:00:00 GMT", 0},
      // RFC 850 and asctime forms.
      {"Saturday, 26-Dec-26 00:00:00 GMT", 1},
      {"Thursday, 24-Dec-26 00:00:00 GMT", 0},
      {"Sat Dec 26 00:00:00 2026", 1},
      {"Sat Dec  5 00:00:00 2026", 0},
      {"Tue Jan  5 00:00:00 2027", 1},
      // Already expired, as caches read it.
      {"0", 0},
      {"-1", 0},
      // Not a date this reads, but a lenient cache might read as one.
      {"Fri, 25 Dec 2099 12:00:00", 1},
      {"2099-12-25T12:00:00Z", 1},
      {"Fri, 32 Dec 2026 12:00:00 GMT", 1},
      {"Fri, 25 Dec 2026 24:00:00 GMT", 1},
      {"", 1},
      {"never", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Overrides("Expires", c.value), c.removed);
    EXPECT_EQ(Overrides("expires", c.value), c.removed);
  }
}

TEST(SharedCacheOverrideTest, ChecksItsArguments) {
  EXPECT_EQ(tambex_server_overrides_private(nullptr, 3, "1", 1, kNow), -1);
  EXPECT_EQ(tambex_server_overrides_private("Expires", 7, nullptr, 1, kNow),
            -1);
  EXPECT_EQ(tambex_server_overrides_private(nullptr, 0, nullptr, 0, kNow), 0);
  // Names and values are (pointer, length): no terminating NUL is read.
  const char name[] = "X-Accel-ExpiresXYZ";
  EXPECT_EQ(tambex_server_overrides_private(name, 15, "1", 1, kNow), 1);
}

}  // namespace

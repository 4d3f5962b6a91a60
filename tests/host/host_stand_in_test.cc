// The stand-in host behaves as the browser's containers and Android's
// property and log functions do, since every other test relies on it.

#include <string>

#include "android/log.h"
#include "base/memory/ref_counted.h"
#include "cutils/properties.h"
#include "gtest/gtest.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "host_stand_in/platform_control.h"

namespace {

// Names match in any letter case. Setting "host" changes the value of "Host" but keeps its place
// and first spelling, while a name not yet present goes to the end.
TEST(RequestHeadersTest, SetReplacesInPlaceAndRemoveRemoves) {
  net::HttpRequestHeaders headers{{"Host", "a"}, {"Accept", "*/*"}};
  net::SetHttpRequestHeader(headers, "host", "b");
  net::SetHttpRequestHeader(headers, "Cookie", "c=1");
  EXPECT_EQ(headers.ToString(), "Host: b\r\nAccept: */*\r\nCookie: c=1\r\n");
  net::RemoveHttpRequestHeader(headers, "ACCEPT");
  // Removing a name that is not there leaves the list as it was.
  net::RemoveHttpRequestHeader(headers, "Absent");
  EXPECT_EQ(headers.ToString(), "Host: b\r\nCookie: c=1\r\n");
  EXPECT_EQ(headers.WireSize(), headers.ToString().size());
}

// AppendHeader doesn't look for an existing name, so one name can stand twice. Lookup and set then
// act on the first entry, removal on both.
TEST(RequestHeadersTest, AppendCarriesANameTwiceAndRemoveTakesAll) {
  net::HttpRequestHeaders headers{{"Accept", "a"}, {"Host", "h"}};
  headers.AppendHeader("accept", "b");
  EXPECT_EQ(headers.ToString(), "Accept: a\r\nHost: h\r\naccept: b\r\n");
  EXPECT_EQ(*headers.FindValue("ACCEPT"), "a");
  net::SetHttpRequestHeader(headers, "Accept", "c");  // the first one
  EXPECT_EQ(headers.ToString(), "Accept: c\r\nHost: h\r\naccept: b\r\n");
  net::RemoveHttpRequestHeader(headers, "accept");
  EXPECT_EQ(headers.ToString(), "Host: h\r\n");
}

TEST(RequestHeadersTest, WalkVisitsHeadersInOrder) {
  net::HttpRequestHeaders empty;
  // The cursor starts non-null so that the null found below must have been written by the call.
  void* cursor = &empty;
  EXPECT_FALSE(net::GetFirstHttpRequestHeader(empty, cursor));
  EXPECT_EQ(cursor, nullptr);

  net::HttpRequestHeaders headers{{"A", "1"}, {"B", "2"}, {"C", "3"}};
  std::string seen;
  cursor = nullptr;
  net::GetFirstHttpRequestHeader(headers, cursor);
  while (cursor != nullptr) {
    seen += net::GetHttpRequestHeaderName(cursor) + "=" +
            net::GetHttpRequestHeaderValue(cursor) + ";";
    // Moving past the last header sets the cursor to null, which is what ends the loop.
    net::GetNextHttpRequestHeader(cursor);
  }
  EXPECT_EQ(seen, "A=1;B=2;C=3;");

  // A copy walks on its own.
  net::HttpRequestHeaders copy = headers;
  cursor = nullptr;
  net::GetFirstHttpRequestHeader(copy, cursor);
  // The cursor points into the copy, so removing "A" from the source must leave it valid and still
  // on "A".
  net::RemoveHttpRequestHeader(headers, "A");
  EXPECT_EQ(net::GetHttpRequestHeaderName(cursor), "A");
}

// Values of one name, in whatever case, join in list order with ", " between them.
TEST(ResponseHeadersTest, RepeatedHeadersJoinAndRemoveTogether) {
  net::HttpResponseHeaders response(
      404, {{"X-Dup", "a"}, {"Other", "o"}, {"x-dup", "b"}});
  EXPECT_EQ(net::GetHttpResponseCode(&response), 404);
  EXPECT_TRUE(net::HasHttpResponseHeader(&response, "X-DUP"));
  EXPECT_EQ(net::GetHttpResponseHeaderValue(&response, "x-Dup"), "a, b");
  net::RemoveHttpResponseHeader(&response, "X-Dup");
  EXPECT_FALSE(net::HasHttpResponseHeader(&response, "x-dup"));
  EXPECT_EQ(response.ToString(), "Other: o\r\n");
}

TEST(PropertyTest, OverridesEnvironmentAndDefault) {
  const char key[] = "test.stand_in.property";
  char value[PROPERTY_VALUE_MAX];

  // The variable's name is the key in capitals with dots turned into underscores. The call returns
  // the value's length, 8 for "from-env".
  setenv("TEST_STAND_IN_PROPERTY", "from-env", 1);
  EXPECT_EQ(property_get(key, value, "dflt"), 8);
  EXPECT_STREQ(value, "from-env");

  host_stand_in::SetProperty(key, "set");
  property_get(key, value, "dflt");
  EXPECT_STREQ(value, "set");

  // Unsetting also hides the environment: the variable still holds "from-env", yet the default
  // comes back.
  host_stand_in::UnsetProperty(key);
  property_get(key, value, "dflt");
  EXPECT_STREQ(value, "dflt");

  // A value of 200 characters is cut to leave room for the terminating null, and the returned
  // length is that of the cut value.
  host_stand_in::SetProperty(key, std::string(200, 'x'));
  EXPECT_EQ(property_get(key, value, "dflt"), PROPERTY_VALUE_MAX - 1);
  EXPECT_EQ(std::string(value), std::string(PROPERTY_VALUE_MAX - 1, 'x'));

  // Override and variable both have to go before a null default can show; it gives an empty
  // string.
  host_stand_in::ResetProperty(key);
  unsetenv("TEST_STAND_IN_PROPERTY");
  property_get(key, value, nullptr);
  EXPECT_STREQ(value, "");
}

TEST(LogTest, CaptureRecordsEveryField) {
  host_stand_in::LogCapture capture;
  __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_DEBUG, nullptr, "%s-%d",
                          "x", 7);
  __android_log_buf_print(LOG_ID_MAIN, ANDROID_LOG_ERROR, "tag", "plain");
  ASSERT_EQ(capture.lines().size(), 2u);
  const auto& first = capture.lines()[0];
  EXPECT_EQ(first.buffer, 3);
  EXPECT_EQ(first.priority, 3);
  // A null tag is recorded as absent.
  EXPECT_FALSE(first.has_tag);
  EXPECT_EQ(first.text, "x-7");
  EXPECT_TRUE(capture.lines()[1].has_tag);
  EXPECT_EQ(capture.lines()[1].tag, "tag");
}

class Counted : public base::subtle::RefCountedBase {};

TEST(RefCountedTest, LastReferenceDestroys) {
  // Counted relative to the start, as other objects may be alive in the process.
  std::size_t before = host_stand_in::LiveRefCountedObjects();
  {
    scoped_refptr<Counted> first(new Counted());
    EXPECT_TRUE(first->HasOneRef());
    scoped_refptr<Counted> second = first;
    EXPECT_FALSE(first->HasOneRef());
    EXPECT_EQ(host_stand_in::LiveRefCountedObjects(), before + 1);
    first.reset();
    EXPECT_TRUE(second->HasOneRef());
    // A move hands over the reference without adding one, so the count stays at one and the source
    // becomes null.
    scoped_refptr<Counted> moved = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_TRUE(moved->HasOneRef());
  }
  EXPECT_EQ(host_stand_in::LiveRefCountedObjects(), before);
}

}  // namespace

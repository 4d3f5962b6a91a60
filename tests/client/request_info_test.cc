/*
 * Exercises the per-request record directly, without a compressor or parser around it. The record
 * keeps the headers sent in full with their values, the names sent as ids, and a retry flag. Names
 * match in any letter case in both containers, while the first spelling recorded is the one kept.
 * The tests follow one request's life: headers are recorded, stripped from the outgoing request,
 * looked up afterwards, and cleared before the next request.
 */
#include "tambex_request_info.h"

#include <string>

#include "gtest/gtest.h"
#include "host_stand_in/http_request_headers.h"

namespace net {
namespace {

TEST(RequestInfoTest, PendingHeadersKeepFirstSpellingAndLastValue) {
  TamBexRequestInfo info;
  info.AddPendingHeader("Accept", "a");
  info.AddPendingHeader("ACCEPT", "b");
  info.AddPendingHeader("Empty", "");
  ASSERT_EQ(info.pending_headers.size(), 2u);
  // Accept=a followed by ACCEPT=b leaves one entry, Accept=b; with Empty that makes the size 2.
  EXPECT_EQ(info.pending_headers.begin()->first, "Accept");

  std::string found = info.FindPendingHeaderValue("accept");
  EXPECT_EQ(found, "b");
  info.AddPendingHeader("accept", "c");
  EXPECT_EQ(found, "b");  // a copy, not a view
  // An absent name and a header with an empty value both read as "". FindPendingHeader tells them
  // apart, as it returns null for a name not recorded.
  EXPECT_EQ(info.FindPendingHeaderValue("Never"), "");
  EXPECT_EQ(info.FindPendingHeaderValue("Empty"), "");
}

TEST(RequestInfoTest, RemovesCompressedHeadersAndRemembersThem) {
  TamBexRequestInfo info;
  HttpRequestHeaders headers{{"Host", "h"}, {"Cookie", "c"}, {"Accept", "a"}};
  info.compressed_headers.insert("host");
  info.compressed_headers.insert("HOST");
  info.compressed_headers.insert("Accept");
  info.RemoveCompressedHeadersFromRequest(headers);
  EXPECT_EQ(headers.ToString(), "Cookie: c\r\n");
  // Stripping the request leaves the set as it was, so a later response can still be checked
  // against the names that went as ids.
  EXPECT_TRUE(info.HasCompressedHeaderInRequest("Host"));
  EXPECT_TRUE(info.HasCompressedHeaderInRequest("accept"));
  EXPECT_FALSE(info.HasCompressedHeaderInRequest("Cookie"));
}

TEST(RequestInfoTest, RemovesOnlyTheProtocolHeaders) {
  TamBexRequestInfo info;
  HttpRequestHeaders headers{{"x-tambex", "supported"},
                             {"Host", "h"},
                             {"X-TAMBEX-ENTRIES", "1, D"},
                             {"x-TAMbex-Stop", "D"},
                             {"x-TAMbex-Other", "o"}};
  info.RemoveTamBexHeadersFromRequest(headers);
  // Names are matched whole, not by the x-TAMbex prefix, so x-TAMbex-Other stays. The second call
  // finds nothing to remove and changes nothing.
  EXPECT_EQ(headers.ToString(), "Host: h\r\nx-TAMbex-Other: o\r\n");
  info.RemoveTamBexHeadersFromRequest(headers);
  EXPECT_EQ(headers.ToString(), "Host: h\r\nx-TAMbex-Other: o\r\n");
}

TEST(RequestInfoTest, ResetsClearFlagAndBothContainers) {
  HttpRequestHeaders headers;
  // Both ways of resetting must leave the same empty state, so one body runs twice: pass 0 uses
  // ClearAll, pass 1 PrepareForRequest.
  for (int use_prepare = 0; use_prepare < 2; ++use_prepare) {
    SCOPED_TRACE(use_prepare ? "PrepareForRequest" : "ClearAll");
    TamBexRequestInfo info;
    info.SetRetryLastRequest(true);
    info.AddPendingHeader("A", "1");
    info.compressed_headers.insert("B");
    if (use_prepare) {
      info.PrepareForRequest(headers);
    } else {
      info.ClearAll();
    }
    EXPECT_FALSE(info.retry_last_request);
    EXPECT_TRUE(info.pending_headers.empty());
    EXPECT_TRUE(info.compressed_headers.empty());
  }
}

// Entries are recycled from one request to the next; a recycled entry must
// carry nothing of the request it came from.
TEST(RequestInfoTest, NextRequestSeesOnlyItsOwnHeaders) {
  TamBexRequestInfo info;
  HttpRequestHeaders headers;
  // A value this long normally lives in heap storage, which makes leftovers in a recycled entry
  // likelier to show than a short one would.
  info.AddPendingHeader("User-Agent", std::string(200, 'u'));
  info.AddPendingHeader("Accept", "a");
  info.AddCompressedHeader("Cookie");
  info.AddCompressedHeader("COOKIE");
  info.PrepareForRequest(headers);

  info.AddPendingHeader("host", "h");
  info.AddCompressedHeader("accept");
  info.AddCompressedHeader("Accept");
  std::string pending;
  for (const auto& p : info.pending_headers)
    pending += p.first + "=" + p.second;
  // The new entry must hold exactly its own name and value, with no tail of the 200-character one
  // and no second entry.
  EXPECT_EQ(pending, "host=h");
  ASSERT_EQ(info.compressed_headers.size(), 1u);
  EXPECT_EQ(*info.compressed_headers.begin(), "accept");
  EXPECT_FALSE(info.HasCompressedHeaderInRequest("Cookie"));
  EXPECT_EQ(info.FindPendingHeaderValue("User-Agent"), "");
}

// What the compressor needs for a name carried more than once: whether a
// name was recorded before, which names went both ways, and forgetting one.
TEST(RequestInfoTest, TellsRepeatedNamesAndForgetsThem) {
  TamBexRequestInfo info;
  EXPECT_TRUE(info.AddPendingHeader("Accept", "a"));
  EXPECT_FALSE(info.AddPendingHeader("accept", "b"));
  EXPECT_TRUE(info.AddPendingHeader("Host", "h"));
  EXPECT_TRUE(info.AddPendingHeader("Zone", "z"));
  EXPECT_TRUE(info.AddCompressedHeader("Cookie"));
  EXPECT_FALSE(info.AddCompressedHeader("COOKIE"));
  EXPECT_TRUE(info.AddCompressedHeader("HOST"));
  EXPECT_TRUE(info.AddCompressedHeader("zone"));
  EXPECT_TRUE(info.AddCompressedHeader("Zz"));

  // Host and Zone were recorded on both sides. The result takes the spelling of the compressed
  // side, HOST and zone, and leaves out Accept, Cookie and Zz, which are on one side only.
  TamBexRequestInfo::CompressedHeaders both;
  info.CollectNamesPendingAndCompressed(both);
  EXPECT_EQ(both, (TamBexRequestInfo::CompressedHeaders{"HOST", "zone"}));

  // The names are collected into a separate container first, so ForgetHeader can erase from the
  // record while this loop runs. It drops a name from both sides: pending goes from 3 to 1,
  // compressed from 4 to 2.
  for (const std::string& name : both) info.ForgetHeader(name);
  EXPECT_EQ(info.FindPendingHeader("Host"), nullptr);
  EXPECT_FALSE(info.HasCompressedHeaderInRequest("Zone"));
  EXPECT_EQ(info.pending_headers.size(), 1u);
  EXPECT_EQ(info.compressed_headers.size(), 2u);
}

TEST(RequestInfoTest, RetryIsAnsweredInStoppedOnly) {
  TamBexRequestInfo info;
  // The flag alone is not enough: when set, it is reported in STOPPED and still reads as false in
  // the other three states.
  for (bool flag : {false, true}) {
    info.SetRetryLastRequest(flag);
    EXPECT_FALSE(info.ShouldRetryLastRequest(TAMBex::INIT));
    EXPECT_FALSE(info.ShouldRetryLastRequest(TAMBex::INITIALIZED));
    EXPECT_EQ(info.ShouldRetryLastRequest(TAMBex::STOPPED), flag);
    EXPECT_FALSE(info.ShouldRetryLastRequest(TAMBex::UNSUPPORTED));
  }
}

}  // namespace
}  // namespace net

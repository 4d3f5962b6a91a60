// The request compressor: the offer, the entries header byte for byte, the
// client's stop, and what is recorded for the response.

#include "tambex_request_compressor.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "host_stand_in/http_request_headers.h"
#include "tambex_connection_dictionary.h"
#include "tambex_request_info.h"
#include "tambex_shared_dictionary.h"
#include "text_utils.h"

namespace net {
namespace {

class RequestCompressorTest : public ::testing::Test {
 protected:
  // Gives `name` with `value` the id `id` on this connection, as a response
  // to a request that sent it in full would.
  void Learn(const std::string& name, const std::string& value, int32_t id) {
    TamBexRequestInfo sent;
    sent.AddPendingHeader(name, value);
    dictionary_.AddTamBexEntry(name, id, &sent);
  }
  void Compress(HttpRequestHeaders& headers, TAMBex::State state,
                bool send_stop = false) {
    compressor_.CompressRequestHeaders(headers, state, send_stop);
  }
  std::string Pending() const {
    std::string out;
    for (const auto& p : info_.pending_headers) {
      out += p.first + "=" + p.second + ";";
    }
    return out;
  }
  std::string Compressed() const {
    std::string out;
    for (const auto& name : info_.compressed_headers) out += name + ";";
    return out;
  }

  scoped_refptr<TamBexSharedDictionary> shared_{new TamBexSharedDictionary()};
  TamBexConnectionDictionary dictionary_{shared_};
  TamBexRequestInfo info_;
  TamBexRequestCompressor compressor_{&dictionary_, &info_};
};

TEST_F(RequestCompressorTest, OfferRecordsEveryHeaderAndAddsTheProtocol) {
  HttpRequestHeaders headers{{"Header-A", "P"}, {"Header-B", "Q"}};
  info_.SetRetryLastRequest(true);
  Compress(headers, TAMBex::INIT);
  EXPECT_EQ(headers.ToString(),
            "Header-A: P\r\nHeader-B: Q\r\n"
            "x-TAMbex: supported\r\nCache-Control: no-cache\r\n");
  EXPECT_EQ(Pending(), "Header-A=P;Header-B=Q;");
  EXPECT_FALSE(info_.retry_last_request);

  HttpRequestHeaders empty;
  Compress(empty, TAMBex::INIT);
  EXPECT_EQ(empty.ToString(),
            "x-TAMbex: supported\r\nCache-Control: no-cache\r\n");
  EXPECT_EQ(Pending(), "");
}

TEST_F(RequestCompressorTest, WorkedExampleComesOutByteForByte) {
  Learn("Header-A", "P", 12);
  Learn("Header-B", "Q", 40);
  dictionary_.dictionary_id = "D7";

  HttpRequestHeaders headers{
      {"Header-A", "P"}, {"Header-B", "Q"}, {"Header-C", "R"}};
  Compress(headers, TAMBex::INITIALIZED);
  EXPECT_EQ(headers.ToString(),
            "Header-C: R\r\nx-TAMbex-Entries: 12, 40, D7\r\n");
  EXPECT_EQ(Pending(), "Header-C=R;");
  EXPECT_EQ(Compressed(), "Header-A;Header-B;");
}

TEST_F(RequestCompressorTest, EntriesValueFollowsTheIdsAndDictionaryId) {
  Learn("Header-A", "P", 12);
  Learn("Header-B", "Q", 40);
  Learn("Zero", "z", 0);
  Learn("Negative", "n", -5);
  Learn("Largest", "l", 2147483647);
  const struct {
    const char* label;
    HttpRequestHeaders request;
    std::string dictionary_id;
    std::string wire;
  } cases[] = {
      {"other value stays",
       {{"Header-A", "P"}, {"Header-B", "other"}},
       "D7",
       "Header-B: other\r\nx-TAMbex-Entries: 12, D7\r\n"},
      {"no id",
       {{"Header-C", "R"}},
       "D7",
       "Header-C: R\r\nx-TAMbex-Entries: D7\r\n"},
      {"id zero", {{"Zero", "z"}}, "D7", "x-TAMbex-Entries: 0, D7\r\n"},
      {"negative is no id",
       {{"Negative", "n"}},
       "D7",
       "Negative: n\r\nx-TAMbex-Entries: D7\r\n"},
      {"empty dictionary id",
       {{"Header-B", "Q"}},
       "",
       "x-TAMbex-Entries: 40, \r\n"},
      {"nothing at all", {}, "", "x-TAMbex-Entries: \r\n"},
      {"host order, not id order",
       {{"Header-B", "Q"}, {"Header-A", "P"}},
       "D7",
       "x-TAMbex-Entries: 40, 12, D7\r\n"},
      {"largest id",
       {{"Largest", "l"}},
       "D7",
       "x-TAMbex-Entries: 2147483647, D7\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dictionary_.dictionary_id = c.dictionary_id;
    HttpRequestHeaders headers = c.request;
    Compress(headers, TAMBex::INITIALIZED);
    EXPECT_EQ(headers.ToString(), c.wire);
  }
}

TEST_F(RequestCompressorTest, EachRequestStartsFromFreshBookkeeping) {
  HttpRequestHeaders first{{"First", "1"}};
  HttpRequestHeaders second{{"Second", "2"}};
  Compress(first, TAMBex::INIT);
  Compress(second, TAMBex::INIT);
  EXPECT_EQ(Pending(), "Second=2;");
  EXPECT_TRUE(first.HasHeader("x-TAMbex"));
  EXPECT_TRUE(second.HasHeader("x-TAMbex"));
}

TEST_F(RequestCompressorTest, StopHeaderOnlyWhenAskedAndInStoppedOnly) {
  dictionary_.dictionary_id = "D7";
  info_.AddPendingHeader("Kept", "k");
  info_.SetRetryLastRequest(true);

  HttpRequestHeaders quiet{{"Host", "h"}};
  Compress(quiet, TAMBex::STOPPED, false);
  EXPECT_EQ(quiet.ToString(), "Host: h\r\n");

  HttpRequestHeaders stop{{"Host", "h"}};
  Compress(stop, TAMBex::STOPPED, true);
  EXPECT_EQ(stop.ToString(), "Host: h\r\nx-TAMbex-Stop: D7\r\n");
  EXPECT_EQ(Pending(), "Kept=k;");
  EXPECT_TRUE(info_.retry_last_request);

  for (TAMBex::State state :
       {TAMBex::UNSUPPORTED, static_cast<TAMBex::State>(9)}) {
    HttpRequestHeaders untouched{{"Host", "h"}};
    Compress(untouched, state, true);
    EXPECT_EQ(untouched.ToString(), "Host: h\r\n");
  }
}

// An offer's Cache-Control goes out as "no-cache", so the application's own
// value must not be learnt: an id for it would later stand for "no-cache".
TEST_F(RequestCompressorTest, OfferDoesNotRecordTheApplicationsCacheControl) {
  HttpRequestHeaders headers{{"cache-control", "max-age=0"}, {"Host", "h"}};
  Compress(headers, TAMBex::INIT);
  EXPECT_EQ(headers.ToString(),
            "cache-control: no-cache\r\nHost: h\r\nx-TAMbex: supported\r\n");
  EXPECT_EQ(Pending(), "Host=h;");

  // Later requests send the application's Cache-Control, and record it.
  HttpRequestHeaders later{{"Cache-Control", "max-age=0"}};
  Compress(later, TAMBex::INITIALIZED);
  EXPECT_EQ(Pending(), "Cache-Control=max-age=0;");
}

// The protocol's own header names, set by an application, are passed by in
// every state: never recorded and never replaced by an id.
TEST_F(RequestCompressorTest, ApplicationProtocolHeadersArePassedBy) {
  HttpRequestHeaders offer{{"X-TAMBEX-ENTRIES", "app"},
                           {"x-tambex-stop", "app"},
                           {"x-TAMbex", "app"},
                           {"Host", "h"}};
  Compress(offer, TAMBex::INIT);
  EXPECT_EQ(Pending(), "Host=h;");
  EXPECT_EQ(*offer.FindValue("x-TAMbex"), "supported");

  // Ids a server gave those names anyway are never used.
  for (const char* name : {"x-TAMbex-Entries", "x-TAMbex-Stop", "x-TAMbex"}) {
    Learn(name, "app", 3);
  }
  Learn("Host", "h", 1);
  dictionary_.dictionary_id = "D7";
  HttpRequestHeaders next{
      {"x-TAMbex-Entries", "app"}, {"x-TAMbex-Stop", "app"}, {"Host", "h"}};
  Compress(next, TAMBex::INITIALIZED);
  EXPECT_EQ(next.ToString(),
            "x-TAMbex-Entries: 1, D7\r\nx-TAMbex-Stop: app\r\n");
  EXPECT_EQ(Pending(), "");
  EXPECT_EQ(Compressed(), "Host;");
}

// A name carried more than once goes as ids only when every header of it
// has an id, and is never recorded as pending.
TEST_F(RequestCompressorTest, RepeatedNameGoesAsIdsOnlyWhenAllHaveIds) {
  Learn("Accept", "a", 1);
  Learn("Accept", "c", 3);
  Learn("Host", "h", 9);
  dictionary_.dictionary_id = "D7";
  const struct {
    const char* label;
    std::vector<std::pair<std::string, std::string>> request;
    std::string wire;
    std::string pending;
    std::string compressed;
  } cases[] = {
      {"one value without id",
       {{"Accept", "a"}, {"Host", "h"}, {"accept", "b"}},
       "Accept: a\r\naccept: b\r\nx-TAMbex-Entries: 9, D7\r\n",
       "",
       "Host;"},
      {"without id first",
       {{"accept", "b"}, {"Accept", "a"}},
       "accept: b\r\nAccept: a\r\nx-TAMbex-Entries: D7\r\n",
       "",
       ""},
      {"all with ids",
       {{"Accept", "c"}, {"Host", "h"}, {"ACCEPT", "a"}},
       "x-TAMbex-Entries: 3, 9, 1, D7\r\n",
       "",
       "Accept;Host;"},
      {"the same value twice",
       {{"Accept", "a"}, {"accept", "a"}},
       "x-TAMbex-Entries: 1, 1, D7\r\n",
       "",
       "Accept;"},
      {"none with ids",
       {{"X", "1"}, {"Host", "h"}, {"x", "2"}, {"X", "3"}},
       "X: 1\r\nx: 2\r\nX: 3\r\nx-TAMbex-Entries: 9, D7\r\n",
       "",
       "Host;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HttpRequestHeaders headers;
    for (const auto& h : c.request) headers.AppendHeader(h.first, h.second);
    Compress(headers, TAMBex::INITIALIZED);
    EXPECT_EQ(headers.ToString(), c.wire);
    EXPECT_EQ(Pending(), c.pending);
    EXPECT_EQ(Compressed(), c.compressed);
  }

  HttpRequestHeaders offer;
  offer.AppendHeader("Cookie", "a=1");
  offer.AppendHeader("Host", "h");
  offer.AppendHeader("cookie", "b=2");
  Compress(offer, TAMBex::INIT);
  EXPECT_EQ(Pending(), "Host=h;");
}

// The names sent as ids are recorded as each request spells them, in
// ascending order, however they compare with the last request's: its set is
// reused only when it is the same byte for byte.
TEST_F(RequestCompressorTest, CompressedNamesFollowEachRequest) {
  Learn("Header-A", "P", 1);
  Learn("Header-B", "Q", 2);
  Learn("Header-C", "R", 3);
  dictionary_.dictionary_id = "D7";
  const struct {
    const char* label;
    HttpRequestHeaders request;
    std::string compressed;
  } steps[] = {
      {"first", {{"Header-B", "Q"}, {"Header-A", "P"}}, "Header-A;Header-B;"},
      {"the same",
       {{"Header-B", "Q"}, {"Header-A", "P"}},
       "Header-A;Header-B;"},
      {"spelled otherwise",
       {{"header-b", "Q"}, {"Header-A", "P"}},
       "Header-A;header-b;"},
      {"one more",
       {{"Header-C", "R"}, {"header-b", "Q"}, {"Header-A", "P"}},
       "Header-A;header-b;Header-C;"},
      {"one less", {{"Header-C", "R"}}, "Header-C;"},
      {"none", {{"Header-C", "other"}}, ""},
      {"again", {{"HEADER-A", "P"}}, "HEADER-A;"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    HttpRequestHeaders headers = step.request;
    Compress(headers, TAMBex::INITIALIZED);
    EXPECT_EQ(Compressed(), step.compressed);
    for (const auto& header : step.request.headers()) {
      EXPECT_EQ(info_.HasCompressedHeaderInRequest(header.name),
                !headers.HasHeader(header.name));
    }
  }
}

// More ids than a usual request has, and a dictionary with many more names
// than the request sends: the entries header and the record are the same.
TEST_F(RequestCompressorTest, ManyIdsAndManyLearntNames) {
  for (int i = 0; i < 100; ++i) {
    Learn("Name-" + std::to_string(100 + i), "v" + std::to_string(i), i);
  }
  dictionary_.dictionary_id = "D7";
  const struct {
    const char* label;
    std::vector<int> sent;  // indexes of learnt names, in walk order
  } cases[] = {
      {"a few of many, out of order", {7, 3, 50}},
      {"more than a request usually has", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<int> sent = c.sent;
    if (sent.empty()) {
      for (int i = 39; i >= 0; --i) sent.push_back(i * 2);
    }
    HttpRequestHeaders headers;
    std::string ids;
    std::vector<std::string> names;
    for (int i : sent) {
      // Every third name in lower case: recorded as sent.
      std::string name =
          (i % 3 == 0 ? "name-" : "Name-") + std::to_string(100 + i);
      headers.AppendHeader(name, "v" + std::to_string(i));
      ids += std::to_string(i) + ", ";
      names.push_back(name);
    }
    std::sort(names.begin(), names.end(), ci_less());
    std::string compressed;
    for (const auto& name : names) compressed += name + ";";
    Compress(headers, TAMBex::INITIALIZED);
    EXPECT_EQ(headers.ToString(), "x-TAMbex-Entries: " + ids + "D7\r\n");
    EXPECT_EQ(Compressed(), compressed);
    EXPECT_EQ(Pending(), "");
  }
}

// Ids sent are uses of their pairs, in the order of the header walk; a
// repeated name that goes in full uses nothing.
TEST_F(RequestCompressorTest, IdsSentAreUsesInWalkOrder) {
  Learn("A", "a", 1);
  Learn("B", "b", 2);
  Learn("C", "c", 3);
  Learn("D", "d", 4);
  HttpRequestHeaders headers{{"C", "c"}, {"A", "a"}};
  headers.AppendHeader("D", "d");
  headers.AppendHeader("d", "other");
  Compress(headers, TAMBex::INITIALIZED);
  std::string order;
  for (const auto* pair = dictionary_.least_recently_used(); pair != nullptr;
       pair = pair->second.newer) {
    order += std::to_string(pair->first) + ";";
  }
  EXPECT_EQ(order, "2;4;3;1;");
}

// The headers that frame the message or manage the connection are read by
// the server's HTTP layer before any protocol code: never sent as ids and
// never recorded, in any state and any letter case.
TEST_F(RequestCompressorTest, FramingAndConnectionHeadersArePassedBy) {
  const char* names[] = {"Content-Length",
                         "transfer-encoding",
                         "CONNECTION",
                         "Keep-Alive",
                         "Proxy-Connection",
                         "upgrade",
                         "TE",
                         "Trailer",
                         "expect"};
  HttpRequestHeaders request{{"Host", "h"}};
  for (const char* name : names) {
    request.SetHeader(name, "v");
    Learn(name, "v", 5);
  }
  Learn("Host", "h", 1);
  dictionary_.dictionary_id = "D7";

  HttpRequestHeaders offer = request;
  Compress(offer, TAMBex::INIT);
  EXPECT_EQ(Pending(), "Host=h;");

  HttpRequestHeaders next = request;
  Compress(next, TAMBex::INITIALIZED);
  HttpRequestHeaders expected = request;
  expected.RemoveHeader("Host");
  expected.SetHeader("x-TAMbex-Entries", "1, D7");
  EXPECT_EQ(next.ToString(), expected.ToString());
  EXPECT_EQ(Pending(), "");
  EXPECT_EQ(Compressed(), "Host;");
}

// A value no connection could learn is recorded without its text: a long
// header is not held until the next request for nothing.
TEST_F(RequestCompressorTest, UnlearnableValueIsRecordedWithoutItsText) {
  const std::string longest(TamBexConnectionDictionary::kMaxHeldBytes -
                                TamBexConnectionDictionary::kPairOverhead - 1,
                            'v');
  HttpRequestHeaders headers{{"X", longest}, {"Y", longest + "v"}};
  for (TAMBex::State state : {TAMBex::INIT, TAMBex::INITIALIZED}) {
    HttpRequestHeaders wire = headers;
    Compress(wire, state);
    EXPECT_EQ(info_.FindPendingHeaderValue("X"), longest);
    ASSERT_NE(info_.FindPendingHeader("Y"), nullptr);
    EXPECT_EQ(*info_.FindPendingHeader("Y"), "");
    EXPECT_EQ(*wire.FindValue("Y"), longest + "v");
  }
}

}  // namespace
}  // namespace net

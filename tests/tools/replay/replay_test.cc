// The replay on small hand-written inputs: how requests are grouped into
// connections, byte counts worked out by hand, the comparison policy
// against the protocol's per-connection limit, bad input, and the reports.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "connection_grouping.h"
#include "csv_writer.h"
#include "entry_classifier.h"
#include "har_reader.h"
#include "hpack_counter.h"
#include "in_process_session.h"
#include "json_writer.h"
#include "plugin_loader.h"
#include "rebuild_check.h"
#include "reference_server.h"
#include "replayer.h"
#include "request_builder.h"
#include "socket_session.h"
#include "study.h"
#include "table_writer.h"
#include "tambex_server/policy.h"
#include "traffic_reader.h"
#include "worker_pool.h"

#include <nlohmann/json.hpp>

namespace tambex_replay {
namespace {

const std::string kFixtures = TAMBEX_REPLAY_FIXTURES;

Traffic ReadFixture(const std::string& name,
                    const ReadOptions& options = ReadOptions()) {
  Traffic traffic;
  std::string error;
  EXPECT_TRUE(
      TrafficReader::Read({kFixtures + "/" + name}, options, &traffic, &error))
      << error;
  return traffic;
}

// Replays through the plug-in, loaded as a host loads it, and the server
// library in process.
class ReplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    plugin_ = tambex_tools::PluginLoader::Load(
                  tambex_tools::DefaultPluginPath(), &error)
                  .release();
    ASSERT_NE(plugin_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete plugin_;
    plugin_ = nullptr;
  }

  static Report Replay(const Traffic& traffic,
                       const tambex_server::Policy& policy) {
    InProcessSession session(plugin_->manager(), policy);
    return Replayer::Run(traffic, session, nullptr);
  }

  static tambex_tools::PluginLoader* plugin_;
};

tambex_tools::PluginLoader* ReplayTest::plugin_ = nullptr;

// A body's escapes as the reader mends them, wherever the input's chunks
// cut them: half a surrogate pair alone becomes U+FFFD, a whole pair stays
// the character it encodes, an escaped backslash before "u" is no escape.
TEST(ReplayInputTest, LoneSurrogateEscapesAreMendedAcrossChunkEdges) {
  constexpr std::size_t kChunk = 1 << 16;  // the input's read size
  struct Case {
    const char* escapes;
    const char* body;
  };
  const Case cases[] = {
      {R"(a\udc88b)",
       "a\xef\xbf\xbd"
       "b"},
      {R"(a\ud83db)",
       "a\xef\xbf\xbd"
       "b"},
      {R"(a\ud83d\ude00b)",
       "a\xf0\x9f\x98\x80"
       "b"},
      {R"(a\\udc88b)", "a\\udc88b"},
  };
  for (const Case& c : cases) {
    for (std::size_t shift = 0; shift <= 14; ++shift) {
      SCOPED_TRACE(std::string(c.escapes) + " at " + std::to_string(shift));
      const std::string head =
          R"({"log": {"entries": [{"startedDateTime": "2023-11-02T10:00:00Z",)"
          R"( "request": {"method": "POST", "url": "https://example.org/",)"
          R"( "headers": [], "postData": {"text": ")";
      // Padding puts the escape `shift` bytes before the first chunk ends.
      const std::string padding(kChunk - shift - head.size() - 1, ' ');
      const std::string text = head.substr(0, head.size() - 1) + padding +
                               "\"" + c.escapes +
                               R"("}}, "response": {"status": 200},)"
                               R"( "timings": {"wait": 5}}]}})";
      Traffic traffic;
      std::string error;
      ASSERT_TRUE(TrafficReader::ReadText("t.har", text, &traffic, &error))
          << error;
      ASSERT_EQ(traffic.requests.size(), 1u);
      EXPECT_EQ(traffic.requests[0].body, c.body);
    }
  }
}

// The pool hands results back in index order whatever order they finish
// in, and a worker that dies costs only the index it held.
TEST(ReplayWorkerPoolTest, ResultsInOrderAndACrashCostsItsIndexAlone) {
  std::vector<std::string> results, crashes;
  auto work = [](std::size_t i) {
    if (i == 2) std::raise(SIGKILL);
    return "result " + std::to_string(i);
  };
  auto done = [&](std::size_t i, std::string&& result,
                  const std::string& crashed) {
    EXPECT_EQ(i, results.size());
    results.push_back(result);
    crashes.push_back(crashed);
  };
  std::string error;
  ASSERT_TRUE(WorkerPool::Run(7, 3, work, done, &error)) << error;
  ASSERT_EQ(results.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i], i == 2 ? "" : "result " + std::to_string(i));
    EXPECT_EQ(crashes[i], i == 2 ? "killed by signal 9" : "");
  }
}

// The spread of the saving per page is by the nearest rank, as the docs'
// recipe computes it.
TEST(ReplayStudyTest, SpreadIsByTheNearestRank) {
  const SavingSpread one = Study::Spread({0.25});
  EXPECT_EQ(one.p10, 0.25);
  EXPECT_EQ(one.p90, 0.25);
  std::vector<double> values;
  for (int i = 20; i >= 1; --i) values.push_back(i / 100.0);
  const SavingSpread spread = Study::Spread(values);
  EXPECT_EQ(spread.p10, 0.02);     // rank 2 of 20
  EXPECT_EQ(spread.median, 0.10);  // rank 10
  EXPECT_EQ(spread.p90, 0.18);     // rank 18
}

TEST(ReplayGroupingTest, HarEntriesGoInStartOrderOnTheirConnections) {
  const Traffic traffic = ReadFixture("grouping.har");
  struct Expected {
    const char* target;
    const char* host;
    std::size_t connection;
  };
  // Start order across time zones; http on port 80 named or not is one
  // origin; a connection id groups within its origin only (HAR lets it be
  // a port number, which origins share); the fragment never goes.
  const Expected expected[] = {
      {"/1", "a.example", 0},    {"/2", "a.example", 1},
      {"/3", "a.example:80", 0}, {"/4", "b.example", 2},
      {"/5", "c.example", 3},    {"/6?q=1", "b.example", 4},
      {"/8", "d.example", 5},
  };
  ASSERT_EQ(traffic.requests.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].target);
    const ReplayRequest& request = traffic.requests[i];
    EXPECT_EQ(request.target, expected[i].target);
    EXPECT_EQ(request.connection, expected[i].connection);
    ASSERT_FALSE(request.headers.empty());
    EXPECT_EQ(request.headers[0].name, "Host");
    EXPECT_EQ(request.headers[0].value, expected[i].host);
  }
  EXPECT_EQ(traffic.connection_labels,
            (std::vector<std::string>{
                "http://a.example", "https://a.example", "https://b.example #7",
                "https://c.example #7", "https://b.example #8",
                "https://d.example #9"}));
  // An HTTP/2 entry: Host from :authority, no pseudo-headers on the
  // HTTP/1.1 wire; HPACK gets them first and no connection header.
  const ReplayRequest& h2 = traffic.requests.back();
  ASSERT_EQ(h2.headers.size(), 3u);
  EXPECT_EQ(h2.headers[1].name, "accept");
  std::string http2;
  for (const HeaderField& header : RequestBuilder::Http2Headers(h2)) {
    http2 += header.name + "=" + header.value + " ";
  }
  EXPECT_EQ(http2,
            ":method=GET :scheme=https :authority=d.example :path=/8 "
            "accept=*/* ");
  ASSERT_EQ(traffic.skipped.size(), 1u);
  EXPECT_NE(traffic.skipped[0].where.find("log.entries[6]"), std::string::npos);
  EXPECT_EQ(traffic.skipped[0].reason, "not an http or https URL");
}

TEST(ReplayGroupingTest, StoryGivesEachAuthorityOneConnectionInStoryOrder) {
  const Traffic traffic = ReadFixture("story.json");
  ASSERT_EQ(traffic.requests.size(), 3u);
  EXPECT_EQ(traffic.requests[0].connection, 0u);
  EXPECT_EQ(traffic.requests[1].connection, 1u);
  EXPECT_EQ(traffic.requests[2].connection, 0u);
  EXPECT_EQ(traffic.requests[2].target, "/2");

  // HTTP/1.1: the request line from the pseudo-headers, Host first, the
  // cookie crumbs in one header. HPACK: the case's own list.
  const ReplayRequest& first = traffic.requests[0];
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(first.target, "/");
  ASSERT_EQ(first.headers.size(), 3u);
  EXPECT_EQ(first.headers[0].name + ": " + first.headers[0].value,
            "Host: a.example");
  EXPECT_EQ(first.headers[2].name + ": " + first.headers[2].value,
            "cookie: a=1; b=2");
  const HeaderList http2 = RequestBuilder::Http2Headers(first);
  ASSERT_EQ(http2.size(), 7u);
  EXPECT_EQ(http2[6].value, "b=2");

  ASSERT_EQ(traffic.skipped.size(), 2u);
  EXPECT_EQ(traffic.skipped[0].reason, "a response, not a request");
  EXPECT_EQ(traffic.skipped[1].reason, "no :path");
}

TEST_F(ReplayTest, TwoRequestConnectionMatchesTheHandCount) {
  const Report report =
      Replay(ReadFixture("two_requests.har"), tambex_server::Policy::Default());
  ASSERT_EQ(report.requests.size(), 2u);
  const ByteTotals& first = report.requests[0].bytes;
  const ByteTotals& second = report.requests[1].bytes;
  EXPECT_TRUE(report.requests[0].rebuilt) << report.requests[0].problem;
  EXPECT_TRUE(report.requests[1].rebuilt) << report.requests[1].problem;

  // Plain: "GET / HTTP/1.1\r\n" 16 + "Host: a.example\r\n" 17
  // + "User-Agent: t/1\r\n" 17 + "Accept: */*\r\n" 13 + "\r\n" 2 = 65;
  // the second request's line is "GET /x HTTP/1.1\r\n", 17: 66.
  EXPECT_EQ(first.plain, 65u);
  EXPECT_EQ(second.plain, 66u);

  // The offer: the same 65 + "x-TAMbex: supported\r\n" 21
  // + "Cache-Control: no-cache\r\n" 25 = 111.
  EXPECT_EQ(first.protocol, 111u);
  // Its answer gives ids to User-Agent and Accept, not to Host:
  // "x-TAMbex-Dictionary: " 21 + "0=User-Agent, 1=Accept, " 24
  // + an 8-character dictionary id + "\r\n" 2 = 55.
  EXPECT_EQ(first.response_protocol, 55u);
  // The second request: line 17 + Host 17
  // + "x-TAMbex-Entries: 0, 1, " 24 + dictionary id 8 + "\r\n" 2
  // + "\r\n" 2 = 70. Only Host went in full and gets no id: no answer line.
  EXPECT_EQ(second.protocol, 70u);
  EXPECT_EQ(second.response_protocol, 0u);

  // HPACK, first block: :method GET, :scheme http, :path / are static
  // entries, 1 byte each; :authority a.example is a literal with indexing
  // under static name 1: 1 + length 1 + 7 (51 bits of Huffman code);
  // user-agent t/1 under static name 58: 1 + 1 + 2 (16 bits of Huffman);
  // accept */* under static name 19: 1 + 1 + 3 (Huffman is no shorter):
  // 3 + 9 + 4 + 5 = 21. Second block: :method, :scheme, and the three
  // entries now in the dynamic table, 1 byte each, and :path /x, which
  // nghttp2 never indexes: 1 + 1 + 2 = 4: 9.
  EXPECT_EQ(first.hpack, 21u);
  EXPECT_EQ(second.hpack, 9u);

  EXPECT_EQ(report.totals.plain, 131u);
  EXPECT_EQ(report.totals.net(), 236u);
  EXPECT_EQ(report.totals.hpack, 30u);
  EXPECT_EQ(report.not_rebuilt, 0u);
}

// A story of `requests` identical requests to a.example carrying `headers`.
std::string Story(int requests, const std::vector<HeaderField>& headers) {
  nlohmann::json cases = nlohmann::json::array();
  for (int i = 0; i < requests; ++i) {
    nlohmann::json list = {{{":method", "GET"}},
                           {{":scheme", "https"}},
                           {{":authority", "a.example"}},
                           {{":path", "/"}}};
    for (const HeaderField& header : headers) {
      list.push_back({{header.name, header.value}});
    }
    cases.push_back({{"headers", list}});
  }
  return nlohmann::json{{"cases", cases}}.dump();
}

Traffic FromText(const std::string& text) {
  Traffic traffic;
  std::string error;
  EXPECT_TRUE(TrafficReader::ReadText("story", text, &traffic, &error))
      << error;
  return traffic;
}

TEST_F(ReplayTest, PolicyAllGivesHostAnIdAndStaysWithinTheClientsLimit) {
  // Small: after the offer, "all" sends the request line, the entries
  // header for Host and user-agent and the blank line:
  // 16 + "x-TAMbex-Entries: 0, 1, " 24 + id 8 + 2 + 2 = 52; the default
  // keeps "Host: a.example\r\n" 17 and lists one id: 16 + 17 + 21 + 8 + 2
  // + 2 = 66.
  const Traffic small = FromText(Story(3, {{"user-agent", "t/1"}}));
  const Report all = Replay(small, tambex_server::Policy::All());
  const Report standard = Replay(small, tambex_server::Policy::Default());
  for (std::size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all.requests[i].bytes.protocol, 52u);
    EXPECT_EQ(standard.requests[i].bytes.protocol, 66u);
  }
  EXPECT_EQ(all.not_rebuilt, 0u);
  EXPECT_EQ(standard.not_rebuilt, 0u);

  // Large: 20 values of 1,000 bytes are 20 * (6 + 1000 + 32) = 20,760
  // bytes of pairs, more than the 16,384 a connection keeps, so at most 15
  // of them fit. "all" gives ids to all 20 anyway; the client keeps what
  // fits and sends the rest in full, and every request still arrives as
  // sent.
  std::vector<HeaderField> big;
  for (int i = 0; i < 20; ++i) {
    big.push_back({"x-h-" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                   std::string(1000, static_cast<char>('a' + i))});
  }
  const Report large =
      Replay(FromText(Story(3, big)), tambex_server::Policy::All());
  EXPECT_EQ(large.not_rebuilt, 0u);
  constexpr std::size_t kValueLine = 6 + 2 + 1000 + 2;
  for (std::size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(large.requests[i].bytes.protocol, 5 * kValueLine);
    EXPECT_LT(large.requests[i].bytes.protocol, 6 * kValueLine);
  }
}

TEST(ReplayInputTest, InputThatIsNotHarOrAStoryGivesOneLineNamingTheFile) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{\"log\": {\"entries\": [}}",
       "in.json: not JSON at line 1, column 22: "},
      {"{\n  \"log\": 3\n}", "in.json: log: missing or not an object"},
      {"[1, 2]", "in.json: neither HAR"},
      {"{\"log\": {\"version\": \"1.2\"}}",
       "in.json: log.entries: missing or not an array"},
      {"{\"cases\": {}}", "in.json: cases: missing or not an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Traffic traffic;
    std::string error;
    EXPECT_FALSE(TrafficReader::ReadText("in.json", c.text, &traffic, &error));
    EXPECT_EQ(error.find(c.error), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  Traffic traffic;
  std::string error;
  EXPECT_FALSE(
      TrafficReader::Read({kFixtures + "/missing.har"}, &traffic, &error));
  EXPECT_NE(error.find("missing.har: cannot read"), std::string::npos);
}

TEST_F(ReplayTest, RequestsThatCannotGoOnTheWireAreSkippedAndCounted) {
  const Traffic traffic =
      FromText(R"({"log": {"entries": [
    {"startedDateTime": "2026-12-22T10:00:00Z", "request": {"method": "GET",
     "url": "http://a.example/", "headers": [{"name": "Bad Name", "value": "1"}]}},
    {"startedDateTime": "2026-12-22T10:00:01Z", "request": {"method": "GET",
     "url": "http://a.example/", "headers": [{"name": "X", "value": "1\r\nY: 2"}]}},
    {"startedDateTime": "2026-12-22T10:00:02Z", "request": {"method": "GET",
     "url": "data:text/plain,hi", "headers": []}},
    {"startedDateTime": "2026-12-22T10:00:03Z", "request": {"method": "GET",
     "url": "http://a.example/ok", "headers": [{"name": "Accept", "value": "*/*"}]}},
    {"startedDateTime": "2026-12-22T10:00:04Z", "request": {"method": "GET",
     "url": "http://a.example/", "headers": [{"name": ")" +
               std::string(1500, 'N') + R"( ", "value": "1"}]}}]}})");
  const Report report = Replay(traffic, tambex_server::Policy::Default());
  ASSERT_EQ(report.requests.size(), 1u);
  EXPECT_TRUE(report.requests[0].rebuilt);
  ASSERT_EQ(report.skipped.size(), 4u);
  EXPECT_EQ(report.skipped[0].reason,
            "the header name \"Bad Name\" is not a token");
  EXPECT_EQ(report.skipped[1].reason, "the value of \"X\" holds CR, LF or NUL");
  EXPECT_EQ(report.skipped[2].reason, "the URL is not absolute");
  // A long name: its first 64 bytes and its length.
  EXPECT_EQ(report.skipped[3].reason, "the header name \"" +
                                          std::string(64, 'N') +
                                          "...\" (1501 bytes) is not a token");

  std::ostringstream json;
  JsonWriter::Write(report, json);
  const nlohmann::json totals = nlohmann::json::parse(json.str())["totals"];
  EXPECT_EQ(totals["requests"], 1);
  EXPECT_EQ(totals["skipped"], 4);
  EXPECT_EQ(totals["skipped_by_reason"],
            nlohmann::json({{"a header name that is not a token", 2},
                            {"a header value holding CR, LF or NUL", 1},
                            {"the URL is not absolute", 1}}));
}

TEST(RebuildCheckTest, ComparesNamesAsSpelledTheirOrderAndValues) {
  struct Case {
    const char* what;
    HeaderList received;
    bool same;
  };
  const HeaderList sent = {
      {"Host", "a"}, {"Accept", "x"}, {"Via", "1"}, {"Via", "2"}};
  const Case cases[] = {
      {"as sent", sent, true},
      {"other order of names",
       {{"Host", "a"}, {"Via", "1"}, {"Accept", "x"}, {"Via", "2"}},
       false},
      {"a name in lower case",
       {{"Host", "a"}, {"accept", "x"}, {"Via", "1"}, {"Via", "2"}},
       false},
      {"values of one name swapped",
       {{"Host", "a"}, {"Accept", "x"}, {"Via", "2"}, {"Via", "1"}},
       false},
      {"a value changed",
       {{"Host", "a"}, {"Accept", "X"}, {"Via", "1"}, {"Via", "2"}},
       false},
      {"a header lost", {{"Host", "a"}, {"Via", "1"}, {"Via", "2"}}, false},
      {"a protocol header left",
       {{"Host", "a"},
        {"Accept", "x"},
        {"Via", "1"},
        {"Via", "2"},
        {"x-TAMbex", "supported"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string difference;
    EXPECT_EQ(RebuildCheck::Same(sent, c.received, &difference), c.same);
    EXPECT_EQ(difference.empty(), c.same) << difference;
  }
}

// The echo of an answer without a body comes in base64.
TEST(SocketSessionTest, ReadsBase64WithAndWithoutPadding) {
  struct Case {
    const char* text;
    bool valid;
    const char* bytes;
  };
  const Case cases[] = {
      {"TWFu", true, "Man"},
      {"TWE=", true, "Ma"},
      {"TWE", true, "Ma"},
      {"TQ==", true, "M"},
      {"", true, ""},
      {"T", false, ""},
      {"TW*u", false, ""},
      {"T===", false, ""},
      {"eyJhIjogMX0=", true, "{\"a\": 1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string bytes;
    EXPECT_EQ(SocketSession::FromBase64(c.text, &bytes), c.valid);
    if (c.valid) {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

// The order the protocol can carry: headers sent in full in their wire
// order, those sent as ids where the entries header stood, in the
// application's order; names and values as the application made them.
TEST(RebuildCheckTest, TheOrderCarriedPutsTheIdsAtTheEntriesPlace) {
  auto lines = [](const HeaderList& headers) {
    std::vector<std::string> out;
    for (const HeaderField& header : headers)
      out.push_back(header.name + ": " + header.value);
    return out;
  };
  const HeaderList sent = {{"Host", "a"},
                           {"User-Agent", "u"},
                           {"Accept", "new"},
                           {"Cookie", "c"},
                           {"Referer", "r"}};
  const HeaderList wire = {{"Host", "a"},
                           {"Accept", "new"},
                           {"x-TAMbex-Entries", "0, 1, Dx"},
                           {"Referer", "r"}};
  const HeaderList carried = {{"Host", "a"},
                              {"Accept", "new"},
                              {"User-Agent", "u"},
                              {"Cookie", "c"},
                              {"Referer", "r"}};
  EXPECT_EQ(lines(RebuildCheck::AsCarried(sent, wire)), lines(carried));
  // An offer: its Cache-Control in the application's request, as sent.
  const HeaderList offer_wire = {{"Host", "a"},
                                 {"User-Agent", "u"},
                                 {"Accept", "new"},
                                 {"Cookie", "c"},
                                 {"Referer", "r"},
                                 {"x-TAMbex", "supported"},
                                 {"Cache-Control", "no-cache"}};
  HeaderList offered = sent;
  offered.push_back({"Cache-Control", "no-cache"});
  EXPECT_EQ(lines(RebuildCheck::AsCarried(sent, offer_wire)), lines(offered));
  // An id the wire does not carry at all is still expected, last.
  const HeaderList lost = {{"Host", "a"}, {"Accept", "new"}};
  EXPECT_EQ(RebuildCheck::AsCarried(sent, lost).back().name, "Referer");
}

// Through a proxy the hop-by-hop headers may go or change, and Host and
// Content-Length may be written anew; every other header is compared as
// before, and one the request never sent still fails.
TEST(RebuildCheckTest, ThroughAProxyOnlyHopByHopHeadersMayChange) {
  struct Case {
    const char* what;
    HeaderList received;
    bool same;
  };
  const HeaderList sent = {
      {"Host", "a"},      {"Connection", "keep-alive, X-Hop"},
      {"X-Hop", "1"},     {"Keep-Alive", "timeout=5"},
      {"TE", "trailers"}, {"Expect", "100-continue"},
      {"Cookie", "s=1"},  {"Content-Length", "3"},
      {"Accept", "*/*"}};
  const Case cases[] = {
      {"hop-by-hop headers dropped",
       {{"Host", "a"},
        {"Cookie", "s=1"},
        {"Content-Length", "3"},
        {"Accept", "*/*"}},
       true},
      {"Host and Content-Length written by the proxy, first",
       {{"host", "a"},
        {"Content-Length", "3"},
        {"Cookie", "s=1"},
        {"Accept", "*/*"}},
       true},
      {"an end-to-end header moved",
       {{"Host", "a"},
        {"Accept", "*/*"},
        {"Cookie", "s=1"},
        {"Content-Length", "3"}},
       false},
      {"an end-to-end name respelled",
       {{"Host", "a"},
        {"cookie", "s=1"},
        {"Content-Length", "3"},
        {"Accept", "*/*"}},
       false},
      {"Content-Length changed",
       {{"Host", "a"},
        {"Content-Length", "4"},
        {"Cookie", "s=1"},
        {"Accept", "*/*"}},
       false},
      {"the proxy's own Connection and Transfer-Encoding",
       {{"Host", "a"},
        {"Connection", "close"},
        {"Transfer-Encoding", "chunked"},
        {"Cookie", "s=1"},
        {"Content-Length", "3"},
        {"Accept", "*/*"}},
       true},
      {"all kept as sent", sent, true},
      {"an end-to-end header lost",
       {{"Host", "a"}, {"Content-Length", "3"}, {"Accept", "*/*"}},
       false},
      {"an end-to-end header changed",
       {{"Host", "a"},
        {"Cookie", "s=2"},
        {"Content-Length", "3"},
        {"Accept", "*/*"}},
       false},
      {"a header the request did not send",
       {{"Host", "a"},
        {"Cookie", "s=1"},
        {"Content-Length", "3"},
        {"Accept", "*/*"},
        {"X-Forwarded-For", "10.0.0.1"}},
       false},
      {"a name only the proxy's Connection lists",
       {{"Host", "a"},
        {"Connection", "X-Mine"},
        {"X-Mine", "1"},
        {"Cookie", "s=1"},
        {"Content-Length", "3"},
        {"Accept", "*/*"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string difference;
    EXPECT_EQ(RebuildCheck::Same(sent, c.received, &difference,
                                 RebuildCheck::Hops::kMayChange),
              c.same);
    EXPECT_EQ(difference.empty(), c.same) << difference;
  }
  // Without a proxy in between, a dropped Connection is a difference.
  std::string difference;
  EXPECT_FALSE(RebuildCheck::Same(sent,
                                  {{"Host", "a"},
                                   {"Cookie", "s=1"},
                                   {"Content-Length", "3"},
                                   {"Accept", "*/*"}},
                                  &difference));
}

TEST_F(ReplayTest, JsonAndCsvCarryTheTotalsAndEveryRequest) {
  const Report report =
      Replay(ReadFixture("two_requests.har"), tambex_server::Policy::Default());
  std::ostringstream json;
  JsonWriter::Write(report, json);
  const nlohmann::json totals = nlohmann::json::parse(json.str())["totals"];
  EXPECT_EQ(totals["requests"], 2);
  EXPECT_EQ(totals["connections"], 1);
  EXPECT_EQ(totals["plain_bytes"], 131);
  EXPECT_EQ(totals["protocol_bytes"], 181);
  EXPECT_EQ(totals["response_protocol_bytes"], 55);
  EXPECT_EQ(totals["hpack_bytes"], 30);

  // Every row names its file and its index in log.entries.
  std::ostringstream csv;
  CsvWriter::Write(report, csv);
  const std::string file = kFixtures + "/two_requests.har";
  EXPECT_EQ(csv.str().substr(csv.str().find("\r\n") + 2),
            "1," + file +
                ",0,http://a.example,GET,http://a.example/,65,111,"
                "55,21,21,no,yes,no,no,,\r\n"
                "2," +
                file +
                ",1,http://a.example,GET,http://a.example/x,66,70,0,"
                "9,9,no,yes,no,no,,\r\n");
  EXPECT_EQ(CsvWriter::Field("a,\"b\""), "\"a,\"\"b\"\"\"");
}

TEST(CommandLineTest, RejectsWhatItCannotRun) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--policy", "most"}, "--policy must be default or all"},
      {{"--policy"}, "--policy needs a value"},
      {{"--connect", "localhost"}, "--connect needs HOST:PORT"},
      {{"--connect", "localhost:99999"}, "--connect needs HOST:PORT"},
      {{"--json", "--csv"}, "--json, --jsonl and --csv do not go together"},
      {{"--jsonl", "--json"}, "--json, --jsonl and --csv do not go together"},
      {{"-j", "0"}, "-j needs a number from 1 to 4096"},
      {{"--jobs", "many"}, "--jobs needs a number from 1 to 4096"},
      {{"--progress", "-1"}, "--progress needs seconds from 0"},
      {{"--files-from", "-", "-"}, "--files-from - and the input - both"},
      {{"--connections-per-origin", "0"},
       "--connections-per-origin needs a number from 1"},
      {{"--connections-per-origin", "six"},
       "--connections-per-origin needs a number from 1"},
      {{"--by-origin"}, "unknown option --by-origin"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"tambex-replay"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.error);
    Options options;
    std::string error;
    EXPECT_FALSE(CommandLine::Parse(static_cast<int>(argv.size()), argv.data(),
                                    &options, &error));
    EXPECT_EQ(error.find(c.error), 0u) << error;
  }
  const std::vector<const char*> argv = {"tambex-replay", "a.har", "--connect",
                                         "[::1]:8080",    "--csv", "--svg",
                                         "out.svg"};
  Options options;
  std::string error;
  ASSERT_TRUE(CommandLine::Parse(static_cast<int>(argv.size()), argv.data(),
                                 &options, &error))
      << error;
  EXPECT_EQ(options.files, std::vector<std::string>{"a.har"});
  EXPECT_EQ(options.connect_host, "::1");
  EXPECT_EQ(options.connect_port, 8080);
  EXPECT_EQ(options.format, Options::Format::kCsv);
  EXPECT_EQ(options.svg, "out.svg");
}

TEST(ReplayInputTest, BrowserCacheHitsAreLeftOutAndCounted) {
  // Safari's "Memory Cache", Chrome's _fromCache and an older Chrome's
  // "unknown" version with nothing transferred; the first and last entries
  // went on the network (the last transferred nothing, but its version is
  // known).
  const Traffic traffic = ReadFixture("cache_hits.har");
  ASSERT_EQ(traffic.files.size(), 1u);
  EXPECT_EQ(traffic.files[0].entries, 5u);
  EXPECT_EQ(traffic.files[0].from_cache, 3u);
  ASSERT_EQ(traffic.requests.size(), 2u);
  EXPECT_EQ(traffic.requests[0].entry, 0u);
  EXPECT_EQ(traffic.requests[1].entry, 4u);
  EXPECT_TRUE(traffic.skipped.empty());

  ReadOptions keep;
  keep.include_cache_hits = true;
  const Traffic kept = ReadFixture("cache_hits.har", keep);
  EXPECT_EQ(kept.files[0].from_cache, 3u);
  ASSERT_EQ(kept.requests.size(), 5u);
  EXPECT_TRUE(kept.requests[1].from_cache);
  EXPECT_FALSE(kept.requests[4].from_cache);

  // Firefox's rules hold for its files alone: a hand-written file often has
  // no version and no timings. A field of an unexpected type matches no
  // rule.
  struct Case {
    const char* entry;
    bool firefox;
    const char* rule;  // "" when it went out
  };
  const Case cases[] = {
      {R"({"request": {}})", true, "firefox_no_version"},
      {R"({"request": {"httpVersion": ""}, "timings": {"send": 0, "wait": -1}})",
       true, "firefox_no_version"},
      {R"({"request": {}, "timings": {"send": 0, "wait": 12.5}})", true, ""},
      {R"({"request": {"httpVersion": "HTTP/2"}})", true, ""},
      {R"({"request": {}})", false, ""},
      {R"({"time": 0, "request": {"httpVersion": "HTTP/1.1"},
           "timings": {"wait": 0}, "response": {"headersSize": 0}})",
       false, ""},
      {R"({"time": 0, "request": {"httpVersion": "HTTP/1.1"},
           "timings": {"wait": 3}, "response": {"headersSize": 0}})",
       true, ""},
      {R"({"_fetchType": "Network Load", "request": {}})", false, ""},
      {R"({"request": {"httpVersion": "unknown"}, "response": {"_transferSize": 31}})",
       false, ""},
      {R"({"connection": "01", "request": {}})", false, ""},
      {R"({"_was_pushed": 0, "request": {}})", false, ""},
      {R"({"request": {"method": "connect", "url": 7}})", false, ""},
      {R"({"request": {"headers": [], "url": "data:,x"}})", false, ""},
      // An empty _error is no error; with nothing else it is provisional.
      {R"({"response": {"status": 0, "_error": ""}, "request": {}})", false,
       "status_0_no_timings"},
      {R"({"response": {"status": 0}, "timings": {"wait": 4}, "request": {}})",
       false, ""},
      {R"({"response": {"status": 0}, "connection": "12", "request": {}})",
       false, ""},
      {R"({"response": {"status": null}, "timings": {"wait": 9}})", false, ""},
      {R"([1, 2])", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (c.firefox ? " by Firefox" : ""));
    EXPECT_STREQ(
        EntryClassifier::Classify(nlohmann::json::parse(c.entry), c.firefox)
            .rule,
        c.rule);
  }
}

// One fixture per rule, each in the shape its recorder writes: a page's
// requests that went out and entries that did not. Only the former are
// replayed; the others are counted by reason and rule, in the JSON too.
TEST_F(ReplayTest, EachRecordersEntriesThatNeverWentOutAreLeftOutByRule) {
  struct Case {
    const char* fixture;
    std::size_t entries;
    std::size_t replayed;
    const char* reason;  // the JSON's count that holds the rest
    const char* rule;
  };
  const Case cases[] = {
      {"chrome_from_cache.har", 4, 2, "from_cache", "chrome_from_cache"},
      {"chrome49_connection_0.har", 5, 2, "from_cache", "chrome_connection_0"},
      {"safari_memory_cache.har", 4, 2, "from_cache", "safari_fetch_type"},
      {"chrome_unknown_version.har", 3, 2, "from_cache",
       "chrome_unknown_version"},
      {"firefox_no_version.har", 3, 2, "from_cache", "firefox_no_version"},
      {"firefox45_cache_hit.har", 4, 2, "from_cache", "firefox_zero_timings"},
      {"webpagetest_pushed.har", 5, 2, "pushed", "was_pushed"},
      {"chrome_blocked_by_client.har", 4, 2, "never_sent", "error_status_0"},
      {"chrome_internal_redirect.har", 3, 2, "never_sent", "internal_redirect"},
      {"no_request_headers.har", 3, 2, "never_sent", "no_request_headers"},
      {"null_status.har", 3, 2, "never_sent", "null_status_no_timings"},
      {"charles_connect.har", 3, 2, "not_an_origin_request", "connect"},
      {"chrome_websocket.har", 3, 2, "not_an_origin_request", "websocket"},
  };
  const char* const kReasons[] = {"from_cache", "pushed", "never_sent",
                                  "not_an_origin_request"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Traffic traffic = ReadFixture(std::string("recorders/") + c.fixture);
    const Report report = Replay(traffic, tambex_server::Policy::Default());
    EXPECT_TRUE(report.ok());
    EXPECT_TRUE(report.skipped.empty());
    std::ostringstream out;
    JsonWriter::Write(report, out);
    const nlohmann::json file = nlohmann::json::parse(out.str())["files"][0];
    const nlohmann::json& totals = file["totals"];
    EXPECT_EQ(totals["entries"], c.entries);
    EXPECT_EQ(totals["requests"], c.replayed);
    EXPECT_EQ(totals["connections"], 1);
    for (const char* reason : kReasons) {
      EXPECT_EQ(totals[reason],
                std::string(reason) == c.reason ? c.entries - c.replayed : 0)
          << reason;
    }
    EXPECT_EQ(totals["left_out_by_rule"],
              nlohmann::json({{c.rule, c.entries - c.replayed}}));
    // Every request replayed is one the page sent to its origin.
    for (const RequestRow& row : report.requests) {
      EXPECT_TRUE(row.url == "https://www.example.org/" ||
                  row.url == "http://www.example.com/" ||
                  row.url.find("/news.json") != std::string::npos ||
                  row.url.find("/feed") != std::string::npos)
          << row.url;
    }
  }

  // Asked for, cache hits are replayed, and Chrome's "0" is no connection
  // id: they join the origin's own connection, not a "#0" one.
  ReadOptions keep;
  keep.include_cache_hits = true;
  const Traffic kept = ReadFixture("recorders/chrome49_connection_0.har", keep);
  ASSERT_EQ(kept.requests.size(), 5u);
  EXPECT_EQ(kept.files[0].from_cache, 3u);
  for (const std::string& label : kept.connection_labels) {
    EXPECT_EQ(label.find("#0"), std::string::npos) << label;
  }
  // Other reasons stay out.
  EXPECT_EQ(
      ReadFixture("recorders/webpagetest_pushed.har", keep).requests.size(),
      2u);
}

// Recorders whose entries once fooled the reader or the rules, each in the
// shape that recorder writes: what went out is replayed, what did not is
// left out by its rule, and a body the parser cannot take costs no more
// than that body.
TEST_F(ReplayTest, RecordersThatOnceFooledTheRulesReplayWhatWentOut) {
  struct Case {
    const char* fixture;
    std::size_t replayed;
    const char* rule;  // the rule that left the rest out; "" for none
  };
  const Case cases[] = {
      // Chrome 49 over HTTP/2: a 204, a 304 and a streamed answer carry
      // "unknown" and no transfer size, but a connection and its timings.
      {"chrome49_http2_no_transfer_size.har", 4, ""},
      // Insomnia keeps no request headers: answered after 70 ms, it went.
      {"insomnia_no_request_headers.har", 1, ""},
      // mitmproxy: a body holding a lone surrogate escape.
      {"mitmproxy_lone_surrogate.har", 2, ""},
      // Chrome 32's provisional entry: status 0 and nothing else.
      {"chrome32_provisional.har", 2, "status_0_no_timings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Traffic traffic = ReadFixture(std::string("recorders/") + c.fixture);
    EXPECT_TRUE(traffic.skipped.empty());
    const Report report = Replay(traffic, tambex_server::Policy::Default());
    EXPECT_TRUE(report.ok());
    EXPECT_EQ(report.totals.requests, c.replayed);
    const std::size_t left = traffic.files[0].entries - c.replayed;
    if (left == 0) {
      EXPECT_TRUE(report.left_out_by_rule.empty());
    } else {
      EXPECT_EQ(report.left_out_by_rule,
                (std::map<std::string, std::size_t>{{c.rule, left}}));
    }
  }

  // What goes out of the header-less entry: its request line and Host.
  const Traffic insomnia =
      ReadFixture("recorders/insomnia_no_request_headers.har");
  ASSERT_EQ(insomnia.requests.size(), 1u);
  ASSERT_EQ(insomnia.requests[0].headers.size(), 1u);
  EXPECT_EQ(insomnia.requests[0].headers[0].value, "www.example.org");

  // Firefox 45's upload: the head it put before the body becomes the
  // request's Content-Type and a Content-Length of the body alone.
  const Traffic firefox = ReadFixture("recorders/firefox45_upload_head.har");
  ASSERT_EQ(firefox.requests.size(), 2u);
  const ReplayRequest& post = firefox.requests[1];
  EXPECT_EQ(post.body, "q=tambex&lang=en-GB");
  std::string framing;
  for (const HeaderField& header : post.headers) {
    const std::string name = RequestBuilder::Lower(header.name);
    if (name == "content-type" || name == "content-length") {
      framing += name + ": " + header.value + "\n";
    }
  }
  EXPECT_EQ(framing,
            "content-type: application/x-www-form-urlencoded\n"
            "content-length: 19\n");
}

TEST_F(ReplayTest, AMalformedEntrySkipsItselfNamingTheFieldAndWhatItIs) {
  // WebPagetest's "method": null: those entries are skipped, the rest
  // replayed.
  const Report wpt =
      Replay(ReadFixture("recorders/webpagetest_method_null.har"),
             tambex_server::Policy::Default());
  EXPECT_EQ(wpt.requests.size(), 2u);
  ASSERT_EQ(wpt.skipped.size(), 2u);
  EXPECT_EQ(wpt.skipped[0].reason, "request.method is null, not a string");

  // Polly.JS's arrays of values: repeated headers, joined on the HTTP/1.1
  // wire; an array holding a number skips its entry.
  const Traffic polly = ReadFixture("recorders/polly_array_headers.har");
  ASSERT_EQ(polly.requests.size(), 1u);
  std::string lines;
  for (const HeaderField& header : polly.requests[0].headers) {
    lines += header.name + ": " + header.value + "\n";
  }
  EXPECT_EQ(lines,
            "host: api.example.com\naccept: application/json\n"
            "x-feature: beta, dark-mode\ncookie: sid=4f9a1c2e7b3d5a60; "
            "theme=dark\n");
  ASSERT_EQ(polly.skipped.size(), 1u);
  EXPECT_EQ(polly.skipped[0].reason,
            "request.headers[2].value[1] is a number, not a string");

  // Each fault, in a file that stays readable: the entry's place, the field
  // and what it is.
  struct Case {
    const char* entry;
    const char* reason;
  };
  const Case cases[] = {
      {R"("x")", "the entry is a string, not an object"},
      {R"({"startedDateTime": "2026-12-22T10:00:00Z"})",
       "request is missing, must be an object"},
      {R"({"startedDateTime": "yesterday", "request": {}})",
       "startedDateTime is not an ISO 8601 date and time"},
      {R"({"startedDateTime": "2026-12-22T10:00Z", "connection": null,
           "request": {}})",
       "connection is null, not a string or a number"},
      {R"({"startedDateTime": "2026-12-22T10:00Z", "request": {"method":
           "GET", "url": ["http://a/"], "headers": []}})",
       "request.url is an array, not a string"},
      {R"({"startedDateTime": "2026-12-22T10:00Z", "request": {"method":
           "GET", "url": "http://a/", "headers": [{"name": "Accept",
           "value": 7}]}})",
       "request.headers[0].value is a number, not a string"},
      {R"({"startedDateTime": "2026-12-22T10:00Z", "request": {"method":
           "GET", "url": "http://a/", "headers": [{"name": "Accept",
           "value": "1"}, true]}})",
       "request.headers[1] is a boolean, not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const Traffic traffic = FromText(
        std::string(R"({"log": {"entries": [)") + c.entry +
        R"(, {"startedDateTime": "2026-12-22T10:00Z", "request": {"method":
           "GET", "url": "http://a/", "headers": [{"name": "Accept",
           "value": "1"}]}}]}})");
    EXPECT_EQ(traffic.requests.size(), 1u);
    ASSERT_EQ(traffic.skipped.size(), 1u);
    EXPECT_EQ(traffic.skipped[0].where, "story: log.entries[0]");
    EXPECT_EQ(traffic.skipped[0].reason, c.reason);
  }

  // A story's case likewise.
  const Traffic story = FromText(
      R"({"cases": [{"seqno": 0}, {"headers": [{":method": "GET",
          ":path": "/"}]}, {"headers": [{":method": "GET"}, {":path": "/"},
          {":authority": "a.example"}]}]})");
  EXPECT_EQ(story.requests.size(), 1u);
  ASSERT_EQ(story.skipped.size(), 2u);
  EXPECT_EQ(story.skipped[0].reason, "headers: missing or not an array");
  EXPECT_EQ(story.skipped[1].reason,
            "headers[0]: not an object with one name and its string value");
}

TEST_F(ReplayTest,
       AFileWithNothingReplayedBesideOthersIsNamedAndItsRatiosAreNull) {
  Traffic traffic;
  std::string error;
  ASSERT_TRUE(TrafficReader::Read(
      {kFixtures + "/two_requests.har", kFixtures + "/all_skipped.har"},
      &traffic, &error))
      << error;
  const Report report = Replay(traffic, tambex_server::Policy::Default());
  EXPECT_TRUE(report.ok());
  std::ostringstream json;
  JsonWriter::Write(report, json);
  const nlohmann::json document = nlohmann::json::parse(json.str());
  EXPECT_EQ(document["totals"]["files_with_nothing_replayed"], 1);
  const nlohmann::json& empty = document["files"][1];
  EXPECT_EQ(empty["nothing_replayed"], true);
  for (const char* ratio : {"saved", "hpack_saved", "hpack_per_origin_saved"}) {
    EXPECT_TRUE(empty["totals"][ratio].is_null()) << ratio;
    EXPECT_TRUE(document["totals"][ratio].is_number()) << ratio;
  }

  std::ostringstream table;
  TableWriter::Write(report, TableOptions(), table);
  EXPECT_NE(table.str().find(kFixtures + "/all_skipped.har: 0 requests of 3 "
                                         "entries on 0 connections\n"
                                         "  grouping: "),
            std::string::npos)
      << table.str();
  EXPECT_NE(table.str().find("  nothing replayed: of 3 entries, 2 cannot go "
                             "on a wire and 1 are browser-cache hits\n"),
            std::string::npos);
  EXPECT_NE(table.str().find("(1 of 2 inputs had nothing replayed)"),
            std::string::npos);
}

TEST(ReplayGroupingTest, FilesWithoutIdsSpreadAnOriginAsABrowserDoes) {
  // By hand, six at most: /1 (0-100 ms) opens a; /2 (10-110) and /3
  // (20-120) find it busy and open a second and a third; /4 at 105 takes
  // the one idle since 100; at 130 all are idle, /5 takes the one idle
  // longest (since 110, the second). b is an origin of its own.
  const Traffic six = ReadFixture("no_ids.har");
  ASSERT_EQ(six.requests.size(), 6u);
  const std::size_t expected_six[] = {0, 1, 2, 0, 1, 3};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(six.requests[i].target);
    EXPECT_EQ(six.requests[i].connection, expected_six[i]);
  }
  EXPECT_EQ(six.connection_labels,
            (std::vector<std::string>{
                "https://a.example (1)", "https://a.example (2)",
                "https://a.example (3)", "https://b.example"}));
  EXPECT_EQ(six.files[0].grouping,
            "up to 6 connections per origin, as browsers open them: no "
            "connection ids");

  // One per origin: the old rule, said so.
  ReadOptions one;
  one.connections_per_origin = 1;
  const Traffic single = ReadFixture("no_ids.har", one);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(single.requests[i].connection, 0u);
  }
  EXPECT_EQ(single.files[0].grouping,
            "one connection per origin: no connection ids");
  EXPECT_EQ(ReadFixture("grouping.har").files[0].grouping,
            "connection ids from the file");

  // Two at most: /3 waits for the first free (the first, at 100) and runs
  // until 200; /4 at 105 waits for the second (free at 110) until 120; /5
  // at 130 finds the second idle.
  using Busy = ConnectionGrouping::Busy;
  EXPECT_EQ(
      ConnectionGrouping::Spread({Busy{0, 100}, Busy{10, 110}, Busy{20, 120},
                                  Busy{105, 115}, Busy{130, 140}},
                                 2),
      (std::vector<std::size_t>{0, 1, 0, 1, 1}));
  // Instant entries (no times) all go on the first.
  EXPECT_EQ(ConnectionGrouping::Spread({Busy{0, 0}, Busy{0, 0}, Busy{5, 5}}, 6),
            (std::vector<std::size_t>{0, 0, 0}));
}

TEST(ReplayInputTest, BodiesAndFramingHeadersAgree) {
  // A POST recorded without its body text sends Content-Length: 0 in the
  // place of the recorded 120; a PUT without one gets it, its
  // Transfer-Encoding goes and its Expect stays; a body recorded keeps its
  // length.
  const Traffic traffic = ReadFixture("post_empty_body.har");
  ASSERT_EQ(traffic.requests.size(), 3u);
  auto text = [](const HeaderList& headers) {
    std::string out;
    for (const HeaderField& header : headers) {
      out += header.name + ": " + header.value + "\n";
    }
    return out;
  };
  EXPECT_EQ(text(traffic.requests[0].headers),
            "Host: a.example\nContent-Length: 0\nContent-Type: text/plain\n");
  EXPECT_EQ(text(traffic.requests[1].headers),
            "Host: a.example\nExpect: 100-continue\nContent-Length: 0\n");
  EXPECT_EQ(text(traffic.requests[2].headers),
            "Host: a.example\nContent-Length: 3\n");
  EXPECT_EQ(traffic.requests[2].body, "a=1");
}

TEST(ReplayInputTest, InputIsReadAsAStreamAndSaysWhatItIs) {
  // An entry far larger than one chunk read, its response body dropped
  // unread, and an error past it: the line and column still come out.
  const std::string body(200000, 'x');
  const std::string text =
      "{\"log\": {\"entries\": [\n{\"startedDateTime\": "
      "\"2026-12-22T10:00:00Z\", \"request\": {\"method\": \"GET\", "
      "\"url\": \"http://a.example/\", \"headers\": []}, \"response\": "
      "{\"content\": {\"text\": \"" +
      body + "\"}}},\n  x]}}";
  Traffic traffic;
  std::string error;
  EXPECT_FALSE(TrafficReader::ReadText("big.har", text, &traffic, &error));
  EXPECT_EQ(error.find("big.har: not JSON at line 3, column 3: "), 0u) << error;

  struct Case {
    std::string bytes;
    const char* said;
  };
  const Case cases[] = {
      {std::string("\xff\xfe{\0\"\0", 6), "UTF-16 text"},
      {std::string("{\0\"\0l\0", 6), "UTF-16 text"},
      {std::string("\x1f\x8b\x08\x00", 4), "gzip-compressed data"},
      {std::string("\x7f"
                   "ELF\x02\x01",
                   6),
       "binary data (byte 0x02 at offset 4)"},
      {std::string("PK\x03\x04", 4), "a zip archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_FALSE(TrafficReader::ReadText("in.har", c.bytes, &traffic, &error));
    EXPECT_EQ(error.find(std::string("in.har: not JSON: ") + c.said), 0u)
        << error;
  }
}

TEST(ReplayInputTest, ProxiedRequestsAreCounted) {
  const Traffic traffic = FromText(R"({"log": {"entries": [
    {"startedDateTime": "2026-12-22T10:00:00Z", "request": {"method": "GET",
     "url": "http://a.example/", "headers": [{"name": "Via", "value": "1.1 p"}]}},
    {"startedDateTime": "2026-12-22T10:00:01Z", "request": {"method": "GET",
     "url": "http://a.example/", "headers": [{"name": "x-forwarded-for", "value": "1.2.3.4"}]}},
    {"startedDateTime": "2026-12-22T10:00:02Z", "request": {"method": "GET",
     "url": "http://a.example/", "headers": [{"name": "Accept", "value": "*/*"}]}}]}})");
  EXPECT_EQ(traffic.files[0].proxied, 2u);
  ASSERT_EQ(traffic.requests.size(), 3u);
  EXPECT_TRUE(traffic.requests[0].proxied);
  EXPECT_FALSE(traffic.requests[2].proxied);
}

TEST(HpackCounterTest, CookieGoesAsCrumbs) {
  auto crumbs = [](const std::string& cookie) {
    std::string out;
    for (const HeaderField& field :
         HpackCounter::CookieCrumbs({{"accept", "a; b"}, {"cookie", cookie}})) {
      out += field.name + "=" + field.value + "|";
    }
    return out;
  };
  EXPECT_EQ(crumbs("a=1; b=2"), "accept=a; b|cookie=a=1|cookie=b=2|");
  EXPECT_EQ(crumbs("a=1"), "accept=a; b|cookie=a=1|");
  EXPECT_EQ(crumbs("a=1;b=2"), "accept=a; b|cookie=a=1;b=2|");

  // A 200-byte crumb that stays and one that changes: as crumbs the second
  // block refers to the long one in the table and sends the short one;
  // joined, the whole value went again.
  const std::string id = std::string(200, 's');
  HpackCounter hpack;
  hpack.Deflate(0, {{"cookie", "sid=" + id + "; n=1"}});
  EXPECT_LT(hpack.Deflate(0, {{"cookie", "sid=" + id + "; n=2"}}), 10u);
}

TEST_F(ReplayTest, ByHeaderAndPerOriginAddUpByHand) {
  // Connection 1 sends /, /x, then /x with User-Agent t/2; connection 2,
  // of the same origin, sends /. Each request: Host a.example, User-Agent,
  // Accept */*.
  const Report report = Replay(ReadFixture("two_connections.har"),
                               tambex_server::Policy::Default());
  ASSERT_EQ(report.requests.size(), 4u);
  EXPECT_EQ(report.not_rebuilt, 0u);
  auto row = [&](const std::string& name) {
    for (const HeaderRow& r : report.headers) {
      if (r.name == name) return r;
    }
    ADD_FAILURE() << name;
    return HeaderRow();
  };
  // The request lines "GET / HTTP/1.1\r\n" 16 twice and "GET /x
  // HTTP/1.1\r\n" 17 twice, and four blank lines: 66 + 8 = 74, both ways.
  EXPECT_EQ(row("(request line)").plain, 74u);
  EXPECT_EQ(row("(request line)").protocol, 74u);
  // Host always in full: 4 * 17.
  EXPECT_EQ(row("Host").plain, 68u);
  EXPECT_EQ(row("Host").protocol, 68u);
  // User-Agent, 17 a line: in full on both offers and on /x with t/2 (its
  // value changed after it had had an id), as id "0, " on the first /x:
  // 3 * 17 + 3 = 54.
  const HeaderRow agent = row("User-Agent");
  EXPECT_EQ(agent.plain, 68u);
  EXPECT_EQ(agent.protocol, 54u);
  EXPECT_EQ(agent.changes, 1u);
  EXPECT_EQ(agent.full_after_id, 1u);
  // Accept, 13 a line: in full on the offers, as id "1, " twice:
  // 2 * 13 + 2 * 3 = 32.
  const HeaderRow accept = row("Accept");
  EXPECT_EQ(accept.plain, 52u);
  EXPECT_EQ(accept.protocol, 32u);
  EXPECT_EQ(accept.changes, 0u);
  EXPECT_EQ(accept.full_after_id, 0u);
  // The protocol's own: two offers' "x-TAMbex: supported\r\n" 21 and
  // "Cache-Control: no-cache\r\n" 25; twice "x-TAMbex-Entries: " 18 + the
  // dictionary id 8 + CRLF 2; the answers: two dictionaries "0=User-Agent,
  // 1=Accept" of 55 each, and for t/2 "x-TAMbex-Dictionary: " 21
  // + "2=User-Agent, " 14 + 8 + 2 = 45: 92 + 56 + 110 + 45 = 303.
  EXPECT_EQ(row("(protocol)").protocol, 303u);
  // The rows add up to the totals: 74 + 68 + 68 + 52 = 262 plain, and
  // 74 + 68 + 54 + 32 + 303 = 531 net.
  std::size_t plain = 0, net = 0;
  for (const HeaderRow& r : report.headers) {
    plain += r.plain;
    net += r.protocol;
  }
  EXPECT_EQ(report.totals.plain, 262u);
  EXPECT_EQ(plain, 262u);
  EXPECT_EQ(report.totals.net(), 531u);
  EXPECT_EQ(net, 531u);
  // Sorted by bytes left after the protocol: "(protocol)" 303 first,
  // "(request line)" 74 next.
  EXPECT_EQ(report.headers[0].name, "(protocol)");
  EXPECT_EQ(report.headers[1].name, "(request line)");

  // One origin row for both connections, with all four requests.
  const std::vector<ConnectionRow> origins = FoldByOrigin(report.connections);
  ASSERT_EQ(origins.size(), 1u);
  EXPECT_EQ(origins[0].label, "http://a.example (2 connections)");
  EXPECT_EQ(origins[0].bytes, report.totals);
  // HPACK: connection 2's first block is 21 bytes on a table of its own
  // (as the first of two_requests.har); on the origin's one table after
  // the first request, :authority, user-agent and accept are entries of
  // it and :method, :scheme and :path static ones: 6 fields of 1 byte.
  EXPECT_EQ(report.requests[1].bytes.hpack, 21u);
  EXPECT_EQ(report.requests[1].bytes.hpack_per_origin, 6u);

  std::ostringstream table;
  TableOptions options;
  options.per_origin = true;
  options.by_header = true;
  TableWriter::Write(report, options, table);
  EXPECT_NE(table.str().find("http://a.example (2 connections)"),
            std::string::npos);
  EXPECT_NE(table.str().find("grouping: connection ids from the file"),
            std::string::npos);
  EXPECT_NE(table.str().find("\nUser-Agent "), std::string::npos);
}

TEST_F(ReplayTest, AReconnectOverSocketsIsCountedAndTheFiguresDiffer) {
  // The server closes the connection after its first answer: the second
  // request goes out on a new connection and offers again.
  tambex_tools::ReferenceServer server({});
  std::string error;
  ASSERT_TRUE(server.Bind("127.0.0.1", 0, &error)) << error;
  std::atomic<int> requests{0};
  server.set_request_hook(
      [&requests](uint16_t, tambex_tools::ConnectionControl& control) {
        if (requests++ == 0) control.DropAfterResponse();
      });
  server.Start();
  const Traffic traffic = ReadFixture("two_requests.har");
  Report over_sockets;
  {
    SocketSession session(plugin_->manager(), "127.0.0.1", server.port());
    over_sockets = Replayer::Run(traffic, session, nullptr);
  }
  const Report in_process = Replay(traffic, tambex_server::Policy::Default());
  EXPECT_EQ(over_sockets.not_rebuilt, 0u);
  EXPECT_EQ(over_sockets.reconnects, 1u);
  EXPECT_EQ(over_sockets.files[0].reconnects, 1u);
  ASSERT_EQ(over_sockets.requests.size(), 2u);
  EXPECT_TRUE(over_sockets.requests[1].reconnected);
  // The second request is an offer of 112 bytes where in process it went
  // compressed in 70.
  EXPECT_EQ(over_sockets.requests[1].bytes.protocol, 112u);
  over_sockets.difference = DifferenceBetween(over_sockets, in_process);
  EXPECT_NE(over_sockets.difference.find("protocol bytes 223 against 181"),
            std::string::npos)
      << over_sockets.difference;
  EXPECT_NE(over_sockets.difference.find("first at log.entries[1]"),
            std::string::npos)
      << over_sockets.difference;
  // Figures of the server's own are reported, and fail the run only when
  // asked to.
  EXPECT_TRUE(over_sockets.ok());
  over_sockets.strict_figures = true;
  EXPECT_FALSE(over_sockets.ok());
  EXPECT_EQ(DifferenceBetween(in_process, in_process), "");
}

TEST_F(ReplayTest, SkippedRequestsAreListedByEntryAndAllWithVerbose) {
  // Twelve entries that cannot go on a wire, in reverse start order, and
  // one that can.
  std::string entries;
  for (int i = 0; i < 12; ++i) {
    entries +=
        R"({"startedDateTime": "2026-12-22T10:00:)" +
        std::string(i < 2 ? "5" : "1") + std::to_string(9 - i % 10) +
        R"(Z", "request": {"method": "GET", "url": "ftp://a/", "headers": []}},)";
  }
  const Traffic traffic = FromText(
      R"({"log": {"entries": [)" + entries +
      R"({"startedDateTime": "2026-12-22T10:00:00Z", "request": {"method":
       "GET", "url": "http://a.example/", "headers": [{"name": "Accept",
       "value": "*/*"}]}}]}})");
  const Report report = Replay(traffic, tambex_server::Policy::Default());
  ASSERT_EQ(report.skipped.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(report.skipped[i].entry, i);
  auto listed = [&](bool verbose) {
    std::ostringstream out;
    TableOptions options;
    options.verbose = verbose;
    TableWriter::Write(report, options, out);
    std::size_t count = 0;
    for (std::size_t at = out.str().find("log.entries[");
         at != std::string::npos; at = out.str().find("log.entries[", at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(listed(false), 10u);
  EXPECT_EQ(listed(true), 12u);
}

}  // namespace
}  // namespace tambex_replay

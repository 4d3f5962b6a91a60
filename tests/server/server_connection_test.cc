// One connection's server side through its C++ interface: which requests
// are expanded, passed or rejected, which headers get ids, and how the
// connection ends.

#include "tambex_server/server_connection.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "header_text.h"
#include "tambex_server/policy.h"

namespace tambex_server {
namespace {

using tambex_harness::ParseHeaders;
using tambex_harness::RenderHeaders;

// The offer that gives ids 0, 1 and 2 to A: 1, B: 2 and C: 3.
const char kOffer[] =
    "A: 1\nB: 2\nC: 3\nx-TAMbex: supported\nCache-Control: no-cache";

// The fixed id lets the tests compare whole answers with literal text, since a drawn id would
// differ from run to run. The policy comes by value, so the caller's copy keeps its own id and its
// other settings carry over.
Policy FixedId(Policy policy = Policy::Default()) {
  policy.dictionary_id = "D7";
  return policy;
}

// The answer a connection gives: the header line, or "" for none.
std::string Answer(ServerConnection& connection) {
  // The header is read only after EncodeResponse reports that there is one. Asking takes the
  // answer: a second call for the same request gives "".
  Header out;
  return connection.EncodeResponse(out) ? out.name + ": " + out.value : "";
}

struct Decoded {
  RequestKind kind;
  std::string request;  // as the application sees it
  std::string answer;
};

// One full round on the connection. DecodeRequest edits the headers in place, so the kind is taken
// before the headers are rendered. The answer is consumed here too, so whatever a test checks
// afterwards is the state after the response, not between request and response.
Decoded Exchange(ServerConnection& connection, const std::string& text) {
  Headers headers = ParseHeaders(text);
  RequestKind kind = connection.DecodeRequest(headers);
  return Decoded{kind, RenderHeaders(headers), Answer(connection)};
}

// The entries of a dictionary value "0=A, 1=B, D7" as (id, name) pairs.
Headers ParseEntriesText(const std::string& value) {
  // The dictionary id has no ", " after it, so the loop ends without storing it. For "0=A, 1=B,
  // D7" the separators are at 3 and 8, giving (0, A) and (1, B), and the search from 10 finds
  // nothing.
  Headers entries;
  std::size_t start = 0, comma;
  while ((comma = value.find(", ", start)) != std::string::npos) {
    const std::string piece = value.substr(start, comma - start);
    // The split is at the first '='. In a piece without one, equals is npos and equals + 1 wraps
    // to 0, so name and value both become the whole piece, and a test that expects a number as the
    // name fails visibly.
    const std::size_t equals = piece.find('=');
    entries.push_back({piece.substr(0, equals), piece.substr(equals + 1)});
    start = comma + 2;
  }
  return entries;
}

class ServerConnectionTest : public ::testing::Test {
 protected:
  // A connection that has answered kOffer.
  std::unique_ptr<ServerConnection> Active() {
    // The connection is built from policy_ as it stands at this call, so a test that needs other
    // limits must set them before calling Active().
    auto connection = std::make_unique<ServerConnection>(policy_);
    Decoded offer = Exchange(*connection, kOffer);
    // A non-fatal check, because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(offer.answer, "x-TAMbex-Dictionary: 0=A, 1=B, 2=C, D7");
    return connection;
  }

  // gtest builds a new fixture for each test, so a test may change this policy without touching
  // the others.
  Policy policy_ = FixedId();
};

TEST_F(ServerConnectionTest, EntriesHeaderTexts) {
  // The last piece is taken as the dictionary id and judged first. "0, D7," ends in an empty piece
  // and "0, 1" ends in 1, so both fail on the dictionary id, while "0, , D7" gets past it and
  // fails as malformed. Digits too large for an id count as unknown, not malformed: 4294967296 is
  // 2^32, which would wrap to id 0 and expand to A: 1 if the overflow went unnoticed.
  const struct {
    const char* label;
    const char* request;
    RequestKind kind;
    const char* decoded;           // for kRejected: the request unchanged
    const char* reason = nullptr;  // for kRejected
  } cases[] = {
      {"the client's spacing", "X: x\nx-TAMbex-Entries: 0, 1, D7",
       RequestKind::kCompressed, "X: x\nA: 1\nB: 2"},
      {"no blanks", "x-TAMbex-Entries: 0,1,D7", RequestKind::kCompressed,
       "A: 1\nB: 2"},
      {"tabs and runs of blanks", "x-TAMbex-Entries: \t0 ,  2\t, D7 ",
       RequestKind::kCompressed, "A: 1\nC: 3"},
      {"leading zeros", "x-TAMbex-Entries: 002, D7", RequestKind::kCompressed,
       "C: 3"},
      {"the dictionary id alone", "X: x\nx-TAMbex-Entries: D7",
       RequestKind::kCompressed, "X: x"},
      {"expanded at the header's place, in the listed order",
       "F: f\nx-TAMbex-Entries: 2, 0, D7\nL: l", RequestKind::kCompressed,
       "F: f\nC: 3\nA: 1\nL: l"},
      {"an id listed twice", "x-TAMbex-Entries: 0, 0, D7",
       RequestKind::kCompressed, "A: 1\nA: 1"},
      {"every id, one of them twice", "x-TAMbex-Entries: 0, 1, 2, 0, D7",
       RequestKind::kCompressed, "A: 1\nB: 2\nC: 3\nA: 1"},
      {"every id twice", "x-TAMbex-Entries: 0, 1, 2, 0, 1, 2, D7",
       RequestKind::kCompressed, "A: 1\nB: 2\nC: 3\nA: 1\nB: 2\nC: 3"},
      {"the header's name in another case", "X-TAMBEX-ENTRIES: 1, D7",
       RequestKind::kCompressed, "B: 2"},
      {"other protocol headers removed",
       "x-TAMbex-Dictionary: 9=X, D7\nx-TAMbex-Entries: 1, D7\nx-TAMbex: no",
       RequestKind::kCompressed, "B: 2"},

      {"a name expanded twice", "x-TAMbex-Entries: 1, 1, D7",
       RequestKind::kCompressed, "B: 2\nB: 2"},

      {"an empty piece", "x-TAMbex-Entries: 0, , D7", RequestKind::kRejected,
       nullptr, "malformed entries"},
      {"a comma after the dictionary id", "x-TAMbex-Entries: 0, D7,",
       RequestKind::kRejected, nullptr, "unknown dictionary id"},
      {"an empty value", "x-TAMbex-Entries: ", RequestKind::kRejected, nullptr,
       "unknown dictionary id"},
      {"a plus sign", "x-TAMbex-Entries: +1, D7", RequestKind::kRejected,
       nullptr, "malformed entries"},
      {"a minus sign", "x-TAMbex-Entries: -1, D7", RequestKind::kRejected,
       nullptr, "malformed entries"},
      {"a blank inside a number", "x-TAMbex-Entries: 1 2, D7",
       RequestKind::kRejected, nullptr, "malformed entries"},
      {"hexadecimal", "x-TAMbex-Entries: 0x1, D7", RequestKind::kRejected,
       nullptr, "malformed entries"},
      {"past 32 bits", "x-TAMbex-Entries: 4294967296, D7",
       RequestKind::kRejected, nullptr, "unknown id"},
      {"a huge number", "x-TAMbex-Entries: 99999999999999999999999, D7",
       RequestKind::kRejected, nullptr, "unknown id"},
      {"an id never given", "x-TAMbex-Entries: 3, D7", RequestKind::kRejected,
       nullptr, "unknown id"},
      {"no dictionary id", "x-TAMbex-Entries: 0, 1", RequestKind::kRejected,
       nullptr, "unknown dictionary id"},
      {"another dictionary id", "x-TAMbex-Entries: 0, D8",
       RequestKind::kRejected, nullptr, "unknown dictionary id"},
      {"another dictionary id before unknown ids",
       "x-TAMbex-Entries: 0, 77, D8", RequestKind::kRejected, nullptr,
       "unknown dictionary id"},
      {"the dictionary id in another case", "x-TAMbex-Entries: 0, d7",
       RequestKind::kRejected, nullptr, "unknown dictionary id"},
      {"an id listed many times", "x-TAMbex-Entries: 0, 1, 2, 0, 1, 2, 0, D7",
       RequestKind::kCompressed, "A: 1\nB: 2\nC: 3\nA: 1\nB: 2\nC: 3\nA: 1"},
      {"two entries headers",
       "x-TAMbex-Entries: 0, D7\nX: x\nx-TAMbex-Entries: 1, D7",
       RequestKind::kRejected, nullptr, "two entries headers"},
      {"beside the client's stop", "x-TAMbex-Stop: D7\nx-TAMbex-Entries: 0, D7",
       RequestKind::kRejected, nullptr, "entries beside a stop"},
      {"a name sent in full and as an id", "A: 9\nx-TAMbex-Entries: 0, D7",
       RequestKind::kRejected, nullptr, "name sent in full and as id"},
      {"... in another case, after the entries",
       "x-TAMbex-Entries: 2, 1, D7\nb: 2", RequestKind::kRejected, nullptr,
       "name sent in full and as id"},
      {"through a proxy: Via", "Via: 1.1 edge\nx-TAMbex-Entries: 0, D7",
       RequestKind::kRejected, nullptr, "through a proxy"},
      {"through a proxy: Forwarded, any case",
       "x-TAMbex-Entries: 0, D7\nFORWARDED: for=192.0.2.1",
       RequestKind::kRejected, nullptr, "through a proxy"},
      {"through a proxy: X-Forwarded-For",
       "x-forwarded-for: 192.0.2.1\nx-TAMbex-Entries: D7",
       RequestKind::kRejected, nullptr, "through a proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A rejection drops the state, so every row needs its own connection with ids 0 to 2 under D7.
    auto connection = Active();
    Decoded decoded = Exchange(*connection, c.request);
    EXPECT_EQ(decoded.kind, c.kind);
    if (c.kind == RequestKind::kRejected) {
      // Both sides go through the same parse and render, so differences in spacing between the
      // row's text and rendered text do not count. What is checked is that a rejected request
      // keeps its protocol headers and gains no expanded ones.
      EXPECT_EQ(decoded.request, RenderHeaders(ParseHeaders(c.request)));
      EXPECT_EQ(decoded.answer, "x-TAMbex-Stop: 0");
      EXPECT_STREQ(connection->reject_reason(), c.reason);
      EXPECT_EQ(connection->decoded_ids(), 0u);
      EXPECT_FALSE(connection->active());
      EXPECT_EQ(connection->ids_given(), 0u);
    } else {
      EXPECT_EQ(decoded.request, c.decoded);
      // An accepted request has to leave no reason behind, since callers read "" as not rejected.
      EXPECT_STREQ(connection->reject_reason(), "");
      EXPECT_TRUE(connection->active());
      // Every header of the application's request not sent came as an id.
      std::size_t sent = 0;
      // The negated test adds 1 for a header of the application's own and 0 for a protocol header,
      // which the decoded request no longer holds.
      for (const Header& h : ParseHeaders(c.request))
        sent += !IsProtocolHeader(h.name);
      // For "F: f", entries "2, 0, D7" and "L: l", the decoded request has 4 headers and 2 were
      // sent, so 2 came as ids. An id listed twice counts twice: "0, 0, D7" gives 2.
      EXPECT_EQ(connection->decoded_ids(),
                ParseHeaders(c.decoded).size() - sent);
    }
  }
}

// An expanded request holds no more header lines and bytes than the policy
// allows a head: the lines and bytes sent in full count, the protocol's own
// headers do not.
TEST_F(ServerConnectionTest, ExpansionStaysWithinTheHeadLimits) {
  // Each "0, " expands to one more "A: 1" line. The text ends in a separator, so the dictionary id
  // can be appended directly.
  std::string ids_1000;
  for (int i = 0; i < 1000; ++i) ids_1000 += "0, ";
  const struct {
    const char* label;
    // A limit of 0 means no limit: the first row expands with bytes at 0, and the third with lines
    // at 0. This lets a row test one limit without the other getting in the way.
    std::size_t lines, bytes;
    // A header costs its name, its value and 4 bytes more, so "A: 1" costs 6. X, A, B and C make
    // 24, exactly the limit, and "XY: x" makes 25. In the last row the long header costs 65537 -
    // 11 + 5 = 65531 and the expanded A: 1 adds 6, which gives 65537. A thousand copies of A: 1
    // are just 6,000 bytes, so those rows meet the line limit first.
    std::string request;
    const char* reason;  // nullptr: expanded
  } cases[] = {
      {"at the line limit", 4, 0, "X: x\nx-TAMbex-Entries: 0, 0, 0, D7",
       nullptr},
      {"a line past it", 4, 0, "X: x\nY: y\nx-TAMbex-Entries: 0, 0, 0, D7",
       "too many ids"},
      {"at the byte limit", 0, 6 * 4,
       "X: x\nx-TAMbex-Entries: 0, 1, 2, D7\nx-TAMbex: other", nullptr},
      {"a byte past it", 0, 6 * 4, "XY: x\nx-TAMbex-Entries: 0, 1, 2, D7",
       "expansion too large"},
      {"the defaults: 1,000 lines", 1000, 65536,
       "x-TAMbex-Entries: " + ids_1000 + "D7", nullptr},
      {"the defaults: 1,001 lines", 1000, 65536,
       "X: x\nx-TAMbex-Entries: " + ids_1000 + "D7", "too many ids"},
      {"the defaults: 65,537 bytes", 1000, 65536,
       "X: " + std::string(65537 - 5 - 6, 'v') + "\nx-TAMbex-Entries: 0, D7",
       "expansion too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Both limits must be in place before Active() builds the connection. They do not hold back
    // the offer made there: its four application headers cost 43 bytes, more than the 24 of two
    // rows, and it is still answered in full.
    policy_.max_header_lines = c.lines;
    policy_.max_head_bytes = c.bytes;
    auto connection = Active();
    Decoded decoded = Exchange(*connection, c.request);
    if (c.reason == nullptr) {
      EXPECT_EQ(decoded.kind, RequestKind::kCompressed);
      EXPECT_TRUE(connection->active());
    } else {
      EXPECT_EQ(decoded.kind, RequestKind::kRejected);
      EXPECT_STREQ(connection->reject_reason(), c.reason);
    }
  }
}

// A compressed request that no state can expand: the connection never saw
// the offer (a restart), has left the protocol, or is another connection.
TEST_F(ServerConnectionTest, EntriesWithoutTheirStateAreRejected) {
  const char kCompressed[] = "X: x\nx-TAMbex-Entries: 0, D7";
  // An empty list stands for a connection that has seen nothing. The third row shows that a
  // request with neither an offer nor entries ends the state, so a client that wants to keep its
  // ids must send the entries header even when it lists no id.
  const struct {
    const char* label;
    std::vector<const char*> before;
  } cases[] = {
      {"fresh connection", {}},
      {"after the client's stop", {kOffer, "x-TAMbex-Stop: D7\nA: 1"}},
      {"after a plain request", {kOffer, "A: 1"}},
      {"after a rejection", {kOffer, "x-TAMbex-Entries: 9, D7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // With the fixed id, the D7 in the compressed request is the right one in every row, so the
    // rejection comes from the missing state and not from a wrong dictionary id.
    ServerConnection connection(policy_);
    for (const char* request : c.before) Exchange(connection, request);
    Decoded decoded = Exchange(connection, kCompressed);
    EXPECT_EQ(decoded.kind, RequestKind::kRejected);
    EXPECT_EQ(decoded.request, kCompressed);
    EXPECT_EQ(decoded.answer, "x-TAMbex-Stop: 0");
  }

  // Connections draw their own dictionary ids, so one's entries do not
  // match the other's even where the ids would.
  const Policy drawn = Policy::Default();
  // Both connections get the same seed on purpose: it must not decide the dictionary id.
  ServerConnection first(drawn, 1), second(drawn, 1);
  Exchange(first, kOffer);
  Exchange(second, kOffer);
  // Fatal, because with equal ids the check below would prove nothing.
  ASSERT_NE(first.dictionary_id(), second.dictionary_id());
  // Id 0 exists on both connections, as both answered the same offer. The dictionary id alone
  // tells them apart.
  Headers foreign =
      ParseHeaders("x-TAMbex-Entries: 0, " + first.dictionary_id());
  EXPECT_EQ(second.DecodeRequest(foreign), RequestKind::kRejected);
}

TEST_F(ServerConnectionTest, OfferIsAnsweredWithTheDictionaryId) {
  // The offer's value is compared with its case but without blanks around it: "Supported" is no
  // offer, yet the header is still removed from what the application sees. An offer that yields no
  // ids is answered with the bare dictionary id, which makes the connection active all the same.
  const struct {
    const char* label;
    const char* request;
    RequestKind kind;
    const char* decoded;
    const char* answer;
  } cases[] = {
      {"an offer", kOffer, RequestKind::kOffer,
       "A: 1\nB: 2\nC: 3\nCache-Control: no-cache",
       "x-TAMbex-Dictionary: 0=A, 1=B, 2=C, D7"},
      {"an offer with blanks", "x-TAMbex:  supported \nA: 1",
       RequestKind::kOffer, "A: 1", "x-TAMbex-Dictionary: 0=A, D7"},
      {"an offer with nothing to give", "Host: h\nx-TAMbex: supported",
       RequestKind::kOffer, "Host: h", "x-TAMbex-Dictionary: D7"},
      {"another value is no offer", "A: 1\nx-TAMbex: Supported",
       RequestKind::kPlain, "A: 1", ""},
      {"plain", "A: 1\nB: 2", RequestKind::kPlain, "A: 1\nB: 2", ""},
      {"the client's stop", "x-TAMbex-Stop: D7\nA: 1", RequestKind::kClientStop,
       "A: 1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ServerConnection connection(policy_);
    Decoded decoded = Exchange(connection, c.request);
    EXPECT_EQ(decoded.kind, c.kind);
    EXPECT_EQ(decoded.request, c.decoded);
    EXPECT_EQ(decoded.answer, c.answer);
    EXPECT_EQ(connection.active(), c.kind == RequestKind::kOffer);
  }
}

TEST_F(ServerConnectionTest, PolicyDecisionsOnAnOffer) {
  // One byte past the value limit of 4096, while the next string sits exactly on it.
  const std::string big(4097, 'x');
  const std::string fits(4096, 'y');
  // One letter and 255 more make 256, the longest name that gets an id. The next one has 257 and
  // gets none.
  const std::string name256 = "N" + std::string(255, 'n');
  const std::string name257 = "M" + std::string(256, 'm');
  // A long head: 40 Cookie lines in any case, with a line of another name
  // (one sharing Cookie's length and last letter among them) between each
  // ten, and one more Cookie line among those names.
  std::string long_head;
  // The first Cookie line must get no id although its repeat comes later, so the whole head has to
  // be looked at before ids are given.
  for (int i = 0; i < 40; ++i) {
    long_head += (i % 2 ? "cookie: c" : "Cookie: c") + std::to_string(i) + "\n";
    // This adds X-9ie, X-19ie, X-29ie and X-39ie. The last three have six characters and end in e,
    // like Cookie, so a comparison that stopped at length and last letter would wrongly take them
    // for repeats.
    if (i % 10 == 9) long_head += "X-" + std::to_string(i) + "ie: v\n";
  }
  long_head += "Accept: a\nCOOKIE: last";
  const struct {
    const char* label;
    std::string request;
    // A plain function pointer, so the lambdas below cannot capture anything. Null leaves the
    // policy as FixedId() made it.
    void (*adjust)(Policy&);
    std::string dictionary;
  } cases[] = {
      {"framing and connection headers",
       "Content-Length: 5\nTransfer-Encoding: chunked\nConnection: keep-alive\n"
       "Keep-Alive: 5\nProxy-Connection: close\nUpgrade: h2c\nTE: trailers\n"
       "Trailer: X\nExpect: 100-continue\nAccept: a",
       nullptr, "0=Accept, D7"},
      {"in any case", "content-length: 5\nCONNECTION: close\nAccept: a",
       nullptr, "0=Accept, D7"},
      {"Host and the offer's Cache-Control",
       "Host: h\nCache-Control: no-cache\nAccept: a", nullptr, "0=Accept, D7"},
      {"Host when the policy allows it", "Host: h\nAccept: a",
       [](Policy& p) { p.id_host = true; }, "0=Host, 1=Accept, D7"},
      {"a name twice, in any case", "Cookie: a\ncookie: b\nAccept: a", nullptr,
       "0=Accept, D7"},
      {"a name twice with one value", "Cookie: a\nCookie: a\nAccept: a",
       nullptr, "0=Accept, D7"},
      {"a name repeated in a long head", long_head, nullptr,
       "0=X-9ie, 1=X-19ie, 2=X-29ie, 3=X-39ie, 4=Accept, D7"},
      {"an empty value", "X-Empty\nAccept: a", nullptr, "0=Accept, D7"},
      {"values over 4 KiB", "X-Big: " + big + "\nX-Fits: " + fits, nullptr,
       "0=X-Fits, D7"},
      {"no value limit", "X-Big: " + big,
       [](Policy& p) { p.max_value_bytes = 0; }, "0=X-Big, D7"},
      {"names over 256 bytes, whatever the policy",
       name257 + ": v\n" + name256 + ": v",
       [](Policy& p) { p = FixedId(Policy::All()); }, "0=" + name256 + ", D7"},
      {"names that are not tokens",
       "Bad Name: v\nX(y): v\nX\"q: v\nX-\xc3\xa9: v\nAccept: a", nullptr,
       "0=Accept, D7"},
      {"values with line breaks", "X-Cr: a\rb\nAccept: a", nullptr,
       "0=Accept, D7"},
      {"the policy's own list", "Authorization: secret\nAccept: a",
       [](Policy& p) { p.never_id = {"authorization"}; }, "0=Accept, D7"},
      {"token symbols", "X!#$%&'*+-.^_`|~: v", nullptr,
       "0=X!#$%&'*+-.^_`|~, D7"},
      {"names spelled as sent", "user-AGENT: m", nullptr, "0=user-AGENT, D7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Made anew for each row, so that one row's adjustment does not reach the next.
    Policy policy = FixedId();
    if (c.adjust != nullptr) c.adjust(policy);
    ServerConnection connection(policy);
    // The offer goes last and gets no id itself, so the ids follow the order of the row's own
    // headers from 0.
    Decoded decoded = Exchange(connection, c.request + "\nx-TAMbex: supported");
    EXPECT_EQ(decoded.answer, "x-TAMbex-Dictionary: " + c.dictionary);
  }
}

// Requests after the offer, each with the answer it must get ("" for none).
struct Step {
  const char* request;
  const char* answer;
};

// Sends the steps in order over one connection, as each answer depends on what the earlier steps
// left behind. The checks are non-fatal, so a wrong step is reported with its number and the later
// ones still run.
void Play(ServerConnection& connection, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i) + ": " + steps[i].request);
    Decoded decoded = Exchange(connection, steps[i].request);
    EXPECT_NE(decoded.kind, RequestKind::kRejected);
    EXPECT_EQ(decoded.answer, steps[i].answer);
  }
}

TEST_F(ServerConnectionTest, PolicyDecisionsAcrossRequests) {
  // Steps after an offer carry "x-TAMbex-Entries: D7" to keep the state alive while sending the
  // pair in full. In the first row the values 1, 2 and 3 take ids 0, 1 and 2, and values 4 and 5
  // get none. The second 5 is a repeat, so it takes id 3, since refused values use up no numbers,
  // and 6 is then served again with id 4. In the second row "a: 1" counts as the pair "A: 1",
  // because names match in any case.
  const struct {
    const char* label;
    std::vector<Step> steps;
  } cases[] = {
      {"a value that changes every time stops getting ids until one repeats",
       {{"N: 1\nx-TAMbex: supported", "x-TAMbex-Dictionary: 0=N, D7"},
        {"N: 2\nx-TAMbex-Entries: D7", "x-TAMbex-Dictionary: 1=N, D7"},
        {"N: 3\nx-TAMbex-Entries: D7", "x-TAMbex-Dictionary: 2=N, D7"},
        {"N: 4\nx-TAMbex-Entries: D7", ""},
        {"N: 5\nx-TAMbex-Entries: D7", ""},
        {"N: 5\nx-TAMbex-Entries: D7", "x-TAMbex-Dictionary: 3=N, D7"},
        {"N: 6\nx-TAMbex-Entries: D7", "x-TAMbex-Dictionary: 4=N, D7"}}},
      {"a pair that has an id gets no other",
       {{"A: 1\nx-TAMbex: supported", "x-TAMbex-Dictionary: 0=A, D7"},
        {"a: 1\nx-TAMbex-Entries: D7", ""},
        {"A: 2\nx-TAMbex-Entries: D7", "x-TAMbex-Dictionary: 1=A, D7"}}},
      {"a compressed request's Cache-Control is the application's",
       {{"A: 1\nx-TAMbex: supported\nCache-Control: no-cache",
         "x-TAMbex-Dictionary: 0=A, D7"},
        {"Cache-Control: max-age=0\nx-TAMbex-Entries: 0, D7",
         "x-TAMbex-Dictionary: 1=Cache-Control, D7"}}},
      {"an offer on an active connection is answered from a fresh state, "
       "whose ids count on",
       {{"A: 1\nx-TAMbex: supported", "x-TAMbex-Dictionary: 0=A, D7"},
        {"A: 1\nB: 2\nx-TAMbex: supported",
         "x-TAMbex-Dictionary: 1=A, 2=B, D7"},
        {"x-TAMbex-Entries: 1, 2, D7", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ServerConnection connection(policy_);
    Play(connection, c.steps);
  }
}

// Two clients on one connection, as behind anything that shares its
// connections among clients: the victim's offer and ids, then the
// attacker's try. Whatever the attacker lists, it gets none of the victim's
// pairs, and its try costs the victim the state (the victim's next
// compressed request is rejected, so its client sends it again in full).
TEST_F(ServerConnectionTest, AnotherClientNeverReachesTheState) {
  // Drawn ids, not D7: the rows depend on two offers having different dictionary ids.
  const Policy drawn = Policy::Default();
  const char kVictim[] =
      "Cookie: session=victim\nAuthorization: Bearer victim\n"
      "x-TAMbex: supported";
  const struct {
    const char* label;
    bool attacker_offers;  // first, on the same connection
    // The attacker's entries, with {victim} or {own} for a dictionary id.
    const char* entries;
    const char* reason;
  } cases[] = {
      {"the victim's ids under the victim's id", false, "0, 1, {victim}",
       nullptr},  // the victim itself could send this: served
      {"the victim's ids under a guessed id", false, "0, 1, Q2x7Hh0a",
       "unknown dictionary id"},
      {"the victim's ids after an offer of its own", true, "0, 1, {own}",
       "unknown id"},
      {"the victim's ids and id after an offer", true, "0, 1, {victim}",
       "unknown dictionary id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ServerConnection connection(drawn);
    const std::string answer = Exchange(connection, kVictim).answer;
    // A copy, because the connection's own id changes when a second offer arrives.
    const std::string victim_id = connection.dictionary_id();
    ASSERT_EQ(answer,
              "x-TAMbex-Dictionary: 0=Cookie, 1=Authorization, " + victim_id);
    std::string own_id;
    if (c.attacker_offers) {
      Decoded offer =
          Exchange(connection, "Cookie: attacker\nx-TAMbex: supported");
      own_id = connection.dictionary_id();
      EXPECT_NE(own_id, victim_id);
      // The fresh state counts on from 2, so ids 0 and 1 mean nothing under the new dictionary id.
      // If it started again at 0, the entries "0, 1" could be taken for pairs of the new state.
      EXPECT_EQ(offer.answer, "x-TAMbex-Dictionary: 2=Cookie, " + own_id);
      EXPECT_EQ(connection.ids_given(), 1u);  // none of the victim's
    }
    std::string entries = c.entries;
    const std::string victim_mark = "{victim}", own_mark = "{own}";
    // A row holds at most one mark, so one branch is enough. The row with a guessed id has none
    // and is sent as written.
    if (entries.find(victim_mark) != std::string::npos) {
      entries.replace(entries.find(victim_mark), victim_mark.size(), victim_id);
    } else if (entries.find(own_mark) != std::string::npos) {
      entries.replace(entries.find(own_mark), own_mark.size(), own_id);
    }
    Decoded attack = Exchange(connection, "x-TAMbex-Entries: " + entries);
    if (c.reason == nullptr) {
      EXPECT_EQ(attack.kind, RequestKind::kCompressed);
      // A served request keeps the state, so the checks for a rejection do not apply to this row.
      continue;
    }
    EXPECT_EQ(attack.kind, RequestKind::kRejected);
    EXPECT_STREQ(connection.reject_reason(), c.reason);
    EXPECT_FALSE(connection.active());
    // Even the right dictionary id no longer helps, as the rejection before it dropped the state.
    Decoded victim =
        Exchange(connection, "x-TAMbex-Entries: 0, 1, " + victim_id);
    EXPECT_EQ(victim.kind, RequestKind::kRejected);
    EXPECT_STREQ(connection.reject_reason(), "entries without state");
  }
}

// A request that shows a proxy came over a connection that may carry other
// clients: it is never answered with a dictionary, and the connection never
// takes part again.
TEST_F(ServerConnectionTest, RequestsThroughAProxyNeverGetTheProtocol) {
  // The protocol header is still removed from an offer that shows a proxy and its kind is still
  // kOffer. Just the answer is withheld. A compressed request is rejected unchanged, even though
  // D7 and id 0 are right.
  const struct {
    const char* label;
    bool active_before;
    const char* request;
    RequestKind kind;
    const char* decoded;
  } cases[] = {
      {"an offer on a fresh connection", false,
       "A: 1\nVia: 1.1 cdn\nx-TAMbex: supported", RequestKind::kOffer,
       "A: 1\nVia: 1.1 cdn"},
      {"an offer on an active one", true,
       "x-TAMbex: supported\nX-Forwarded-For: 192.0.2.7", RequestKind::kOffer,
       "X-Forwarded-For: 192.0.2.7"},
      {"a plain request, names in any case", true,
       "forwarded: for=192.0.2.7\nA: 1", RequestKind::kPlain,
       "forwarded: for=192.0.2.7\nA: 1"},
      {"a compressed one", true, "VIA: 1.0 lb\nx-TAMbex-Entries: 0, D7",
       RequestKind::kRejected, "VIA: 1.0 lb\nx-TAMbex-Entries: 0, D7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<ServerConnection> connection =
        c.active_before ? Active()
                        : std::make_unique<ServerConnection>(policy_);
    Decoded decoded = Exchange(*connection, c.request);
    EXPECT_EQ(decoded.kind, c.kind);
    EXPECT_EQ(decoded.request, c.decoded);
    // A rejected request still gets its stop, so that the sender learns that its ids were not
    // understood. The other kinds get no protocol header at all.
    EXPECT_EQ(decoded.answer,
              c.kind == RequestKind::kRejected ? "x-TAMbex-Stop: 0" : "");
    EXPECT_FALSE(connection->active());
    // This offer shows no proxy itself, so an empty answer proves that the connection remembers
    // the earlier request.
    EXPECT_EQ(Exchange(*connection, kOffer).answer, "");
  }
}

// One dictionary header line stays within 4 KiB: the ids that do not fit
// go to the headers when a later request sends them in full again, so each
// id still stands for what the answered request sent.
TEST_F(ServerConnectionTest, DictionaryHeaderStaysWithinFourKiB) {
  const Policy policy = FixedId(Policy::All());
  ServerConnection connection(policy);
  Headers offer{{"x-TAMbex", "supported"}};
  // Counting from 100 keeps all names at 195 bytes. An entry then takes 199 bytes with a one-digit
  // id and 200 with two digits, so all 40 need 7,990 bytes and cannot fit in one answer.
  for (int i = 0; i < 40; ++i) {
    offer.push_back({"X-" + std::to_string(100 + i) + std::string(190, 'n'),
                     "v" + std::to_string(i)});
  }
  std::vector<std::string> given(offer.size());  // by id: the name
  std::size_t next_id = 0;
  // DecodeRequest edits what it is given, so it works on a copy and the offer stays whole for
  // building the later requests.
  Headers request = offer;
  for (int round = 0; round < 4 && next_id < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NE(connection.DecodeRequest(request), RequestKind::kRejected);
    Header out;
    ASSERT_TRUE(connection.EncodeResponse(out));
    // The 2 stands for the ": " between name and value, so the limit covers the whole header line.
    EXPECT_LE(out.name.size() + 2 + out.value.size(), 4096u);
    const std::size_t before = next_id;
    for (const Headers::value_type& h : ParseEntriesText(out.value)) {
      // Ids must run on without gaps across the answers, which also makes each id the index of its
      // name in given.
      ASSERT_EQ(h.name, std::to_string(next_id));
      given[next_id++] = h.value;
    }
    // Every answer has to give at least one id, or the client would keep sending the rest in full.
    EXPECT_GT(next_id, before);
    // The next request: the ids the client holds, the rest in full.
    std::string entries;
    for (std::size_t id = 0; id < next_id; ++id)
      entries += std::to_string(id) + ", ";
    request = {{"x-TAMbex-Entries", entries + "D7"}};
    // Starts at 1 to leave out the offer header itself.
    for (std::size_t k = 1; k < offer.size(); ++k) {
      bool has_id = false;
      for (std::size_t id = 0; id < next_id; ++id)
        has_id |= given[id] == offer[k].name;
      if (!has_id) request.push_back(offer[k]);
    }
  }
  EXPECT_EQ(next_id, 40u);
  // The last round built this request but did not send it. It lists all 40 ids and nothing in
  // full, so the expansion has to restore the offer's headers in their first order.
  ASSERT_EQ(connection.DecodeRequest(request), RequestKind::kCompressed);
  Headers expected(offer.begin() + 1, offer.end());
  EXPECT_EQ(RenderHeaders(request), RenderHeaders(expected));
}

// Many fresh pairs in one request (more than the filter stages at once)
// get ids in request order, and each id stands for its own pair.
TEST_F(ServerConnectionTest, ManyFreshPairsGetIdsInRequestOrder) {
  const Policy policy = FixedId(Policy::All());
  ServerConnection connection(policy);
  Headers offer{{"x-TAMbex", "supported"}};
  // The 150 entries take 1,430 bytes in the dictionary header, so one answer can hold them all and
  // the 4 KiB limit plays no part.
  for (int i = 0; i < 150; ++i) {
    offer.push_back({"X-" + std::to_string(i), "v" + std::to_string(i)});
  }
  Headers request = offer;
  ASSERT_EQ(connection.DecodeRequest(request), RequestKind::kOffer);
  Header out;
  ASSERT_TRUE(connection.EncodeResponse(out));
  const Headers given = ParseEntriesText(out.value);
  ASSERT_EQ(given.size(), 150u);
  std::string entries;
  for (std::size_t id = 0; id < given.size(); ++id) {
    EXPECT_EQ(given[id].name, std::to_string(id));
    EXPECT_EQ(given[id].value, "X-" + std::to_string(id));
    entries += std::to_string(id) + ", ";
  }
  Headers compressed{{"x-TAMbex-Entries", entries + "D7"}};
  ASSERT_EQ(connection.DecodeRequest(compressed), RequestKind::kCompressed);
  // Comparing whole headers catches an id that stands for the right name with another pair's
  // value.
  EXPECT_EQ(RenderHeaders(compressed),
            RenderHeaders(Headers(offer.begin() + 1, offer.end())));
}

// The churn rule remembers a bounded number of names: a churning name that
// 64 others have pushed out starts afresh.
TEST_F(ServerConnectionTest, ChurnForgetsTheNameSeenLeastRecently) {
  // With 63 others, N is still among the 64 names remembered and stays refused. With 64 it has
  // been pushed out.
  for (int others : {63, 64}) {
    SCOPED_TRACE(std::to_string(others) + " other names");
    ServerConnection connection(policy_);
    Play(connection,
         {{"N: 1\nx-TAMbex: supported", "x-TAMbex-Dictionary: 0=N, D7"},
          {"N: 2\nx-TAMbex-Entries: D7", "x-TAMbex-Dictionary: 1=N, D7"},
          {"N: 3\nx-TAMbex-Entries: D7", "x-TAMbex-Dictionary: 2=N, D7"},
          {"N: 4\nx-TAMbex-Entries: D7", ""}});
    // The entries header keeps the state alive, and each name in the crowd is new, so each takes
    // an id of its own.
    Headers crowd{{"x-TAMbex-Entries", "D7"}};
    for (int i = 0; i < others; ++i)
      crowd.push_back({"X-" + std::to_string(i), "v"});
    connection.DecodeRequest(crowd);
    Header out;
    // The call matters though its result is not looked at: it gives the crowd its ids, on which
    // the next expected number depends.
    connection.EncodeResponse(out);
    Decoded next = Exchange(connection, "N: 5\nx-TAMbex-Entries: D7");
    // N took ids 0 to 2 and the crowd of 64 took 3 to 66, so N comes back with 67.
    EXPECT_EQ(next.answer, others == 64
                               ? "x-TAMbex-Dictionary: " +
                                     std::to_string(3 + others) + "=N, D7"
                               : "");
  }
}

TEST_F(ServerConnectionTest, BoundCountsPairsAsTheClientDoes) {
  Policy policy = FixedId();
  policy.max_dictionary_bytes = 100;
  ServerConnection small(policy);
  // 1 + 30 + 32 = 63 bytes each; the second would pass 100, the third fits.
  const std::string thirty(30, 'v');
  // The steps hold plain pointers into the temporary string, which lives until Play returns.
  // Moving the steps into a variable of their own would leave the pointer dangling.
  Play(small,
       {{("A: " + thirty + "\nB: " + thirty + "\nC: c\nx-TAMbex: supported")
             .c_str(),
         "x-TAMbex-Dictionary: 0=A, 1=C, D7"},
        {"D: d\nx-TAMbex-Entries: D7", ""}});
  // C costs 1 + 1 + 32 = 34, for a total of 97. D would need 34 more, so it gets no id. A pair
  // that does not fit is passed over, and smaller ones after it may still be taken.
  EXPECT_EQ(small.dictionary_bytes(), 63u + 34u);

  // The default bound: 16,384 bytes, then no new ids, whatever comes.
  const Policy fixed = FixedId();
  ServerConnection connection(fixed);
  Headers offer{{"x-TAMbex", "supported"}};
  for (int i = 0; i < 10; ++i) {
    // A pair costs 3 + 4000 + 32 = 4,035 bytes. Four make 16,140, and a fifth would pass 16,384.
    // The values stay below the limit of 4,096 bytes, so the dictionary bound alone decides.
    offer.push_back({"X-" + std::to_string(i), std::string(4000, 'a' + i)});
  }
  connection.DecodeRequest(offer);
  Header out;
  ASSERT_TRUE(connection.EncodeResponse(out));
  EXPECT_EQ(out.value, "0=X-0, 1=X-1, 2=X-2, 3=X-3, D7");
  for (int i = 0; i < 300; ++i) {
    Headers next{{"X-" + std::to_string(100 + i), "v"},
                 {"x-TAMbex-Entries", "D7"}};
    ASSERT_EQ(connection.DecodeRequest(next), RequestKind::kCompressed);
    connection.EncodeResponse(out);
    ASSERT_LE(connection.dictionary_bytes(), 16384u);
  }
  // The small pairs cost 5 + 1 + 32 = 38 bytes. Six fit in the 244 left over, for a total of
  // 16,368, and the seventh does not. This shows that the bound is used up and not merely kept.
  EXPECT_GT(connection.dictionary_bytes(), 16384u - 40u);
}

TEST_F(ServerConnectionTest, ServersStopGoesOutOnceThenNothing) {
  auto connection = Active();
  connection->Stop();
  // Stop() does not drop the state at once: the client may have sent this request before hearing
  // of it. The state goes with the answer, so the checks on active() and the id come after the
  // exchange.
  Decoded stopped = Exchange(*connection, "D: d\nx-TAMbex-Entries: 0, D7");
  EXPECT_EQ(stopped.kind, RequestKind::kCompressed);
  EXPECT_EQ(stopped.request, "D: d\nA: 1");  // still expanded
  // The value 1 marks the server's own stop, where a rejection sends 0.
  EXPECT_EQ(stopped.answer, "x-TAMbex-Stop: 1");
  EXPECT_FALSE(connection->active());
  EXPECT_EQ(connection->dictionary_id(), "");

  Decoded offer = Exchange(*connection, kOffer);
  EXPECT_EQ(offer.kind, RequestKind::kOffer);
  EXPECT_EQ(offer.request, "A: 1\nB: 2\nC: 3\nCache-Control: no-cache");
  EXPECT_EQ(offer.answer, "");

  // Before any offer a stop sends nothing and later offers get nothing.
  ServerConnection fresh(policy_);
  fresh.Stop();
  EXPECT_EQ(Exchange(fresh, "A: 1").answer, "");
  EXPECT_EQ(Exchange(fresh, kOffer).answer, "");
}

TEST_F(ServerConnectionTest, AnswerIsGivenOncePerRequest) {
  ServerConnection connection(policy_);
  Headers offer = ParseHeaders(kOffer);
  connection.DecodeRequest(offer);
  Header out;
  EXPECT_TRUE(connection.EncodeResponse(out));
  EXPECT_FALSE(connection.EncodeResponse(out));
  // The second call must neither give more ids nor take back the three from the first.
  EXPECT_EQ(connection.ids_given(), 3u);
}

TEST_F(ServerConnectionTest, DictionaryIds) {
  // The rows accept one to eight letters and digits and refuse other characters. They also refuse
  // a lower-case v, e or r in front, while the capital in Ver1 passes.
  const struct {
    const char* id;
    bool valid;
  } cases[] = {{"D7", true},    {"A", true},    {"12345678", true},
               {"Ver1", true},  {"", false},    {"123456789", false},
               {"ver1", false}, {"e1", false},  {"r", false},
               {"_x", false},   {"D-7", false}, {"D 7", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsValidDictionaryId(c.id), c.valid);
  }

  std::vector<std::string> drawn;
  const Policy policy = Policy::Default();
  // The seed 0 comes twice, so the first two connections are made exactly alike and must still
  // draw different ids.
  for (uint64_t seed : {0u, 0u, 1u}) {
    ServerConnection connection(policy, seed);
    // There is no id to report until an offer has been answered.
    EXPECT_EQ(connection.dictionary_id(), "");
    Exchange(connection, kOffer);
    EXPECT_TRUE(IsValidDictionaryId(connection.dictionary_id()));
    EXPECT_EQ(connection.dictionary_id().size(), 8u);
    for (const auto& other : drawn)
      EXPECT_NE(connection.dictionary_id(), other);
    drawn.push_back(connection.dictionary_id());
  }

  // A dictionary id made of digits is told apart from the ids before it.
  Policy digits = Policy::Default();
  // By its digits alone 12 could be an id of a pair. Its place at the end makes it the dictionary
  // id, so "0, 2, 12" lists the ids 0 and 2.
  digits.dictionary_id = "12";
  ServerConnection numeric(digits);
  Exchange(numeric, kOffer);
  EXPECT_EQ(Exchange(numeric, "x-TAMbex-Entries: 0, 2, 12").request,
            "A: 1\nC: 3");

  // A fixed id that the client could not read is not announced.
  Policy bad = Policy::Default();
  // The announced id is checked for validity below. As ver_1 is not valid, passing that check
  // means a drawn id took its place.
  bad.dictionary_id = "ver_1";
  ServerConnection connection(bad);
  Exchange(connection, kOffer);
  EXPECT_TRUE(IsValidDictionaryId(connection.dictionary_id()));
}

// Drawn ids come from the operating system, not from the process's own
// state: two processes forked from one draw different ids for connections
// made alike.
TEST(DrawnDictionaryIdTest, ProcessesInTheSameStateDrawApart) {
  std::string ids[2];
  // The parent makes no connection of its own, so both children start with the same process state
  // as far as drawing ids goes.
  for (std::string& id : ids) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      const Policy policy = Policy::Default();
      ServerConnection connection(policy, 0);
      Exchange(connection, kOffer);
      const std::string drawn = connection.dictionary_id();
      const ssize_t written = write(fds[1], drawn.data(), drawn.size());
      // _exit skips exit handlers and stdio flushing, which belong to the parent's test run. A
      // short write becomes status 1, which the parent checks.
      _exit(written == static_cast<ssize_t>(drawn.size()) ? 0 : 1);
    }
    // The parent's copy of the write end must be closed before reading, or read would never report
    // the end of the data and the loop would hang.
    close(fds[1]);
    char buffer[16];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof(buffer))) > 0) {
      // A pipe may deliver the id in several reads, so the pieces are joined until read returns 0.
      id.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, and it also keeps the finished child from staying
    // behind as a zombie.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(id.size(), 8u);
    EXPECT_TRUE(IsValidDictionaryId(id)) << id;
  }
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(ServerConnectionTest, MemoryIsBoundedAndFreedOnStop) {
  const Policy fixed = FixedId();
  ServerConnection connection(fixed);
  // Measured before the offer, so the later limits cover just what the protocol adds to an idle
  // connection.
  const std::size_t empty = connection.MemoryUsage();
  Exchange(connection, kOffer);
  // Every request brings new values; the bound and the caps hold.
  for (int i = 0; i < 2000; ++i) {
    // A name comes back after 100 requests with another letter, as 100 % 26 is 22, so its values
    // repeat only after 13 turns. A pair costs about 235 bytes, so around 70 of them fill the
    // dictionary, and the rest of the 2,000 requests run against the full bound.
    Headers request{
        {"X-" + std::to_string(i % 100), std::string(200, 'a' + i % 26)},
        {"x-TAMbex-Entries", "0, D7"}};
    ASSERT_EQ(connection.DecodeRequest(request), RequestKind::kCompressed);
    Header out;
    // Each request has to be answered, because giving ids and letting go of the request's working
    // space happen there.
    connection.EncodeResponse(out);
  }
  EXPECT_LE(connection.dictionary_bytes(), 16384u);
  // The allowance is larger than the 16,384 counted bytes, as the real memory also holds the
  // bookkeeping around the pairs.
  EXPECT_LT(connection.MemoryUsage(), empty + 48 * 1024);
  Exchange(connection, "x-TAMbex-Stop: D7");
  // The client's stop must release the dictionary right away, not when the connection closes.
  EXPECT_LE(connection.MemoryUsage(), empty + 1024);
}

TEST(ProtocolHeaderTest, NamesInAnyCase) {
  for (const char* name : {"x-TAMbex", "X-TAMBEX-ENTRIES", "x-tambex-stop",
                           "x-TAMbex-Dictionary"}) {
    EXPECT_TRUE(IsProtocolHeader(name)) << name;
  }
  // Near misses: a letter short, a bare dash at the end, and a name that differs from
  // x-TAMbex-Entries in its last letters. Matching by prefix would let two of them through.
  for (const char* name : {"x-TAMbe", "x-TAMbex-", "x-TAMbex-Entry", "Host"}) {
    EXPECT_FALSE(IsProtocolHeader(name)) << name;
  }
  EXPECT_STREQ(RequestKindName(RequestKind::kRejected), "rejected");
  // Needs no connection, and holds the same line that a connection answers to a rejected request.
  Header rejection = ServerConnection::RejectionHeader();
  EXPECT_EQ(rejection.name + ": " + rejection.value, "x-TAMbex-Stop: 0");
}

}  // namespace
}  // namespace tambex_server

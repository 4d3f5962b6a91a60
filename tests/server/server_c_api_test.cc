// The C interface over one connection: an offer, a compressed request, a
// rejection, and the policy calls.

#include "tambex_server/tambex_server.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

tambex_server_header H(const char* name, const char* value) {
  return tambex_server_header{name, std::strlen(name), value,
                              std::strlen(value)};
}

std::string Text(const tambex_server_header& h) {
  return std::string(h.name, h.name_len) + ": " +
         std::string(h.value, h.value_len);
}

// The decoded request as "Name: value@source" lines.
std::string Decoded(const tambex_server_conn* conn) {
  std::string text;
  for (size_t i = 0; i < tambex_server_decoded_count(conn); ++i) {
    tambex_server_header h;
    long source = 99;
    EXPECT_EQ(tambex_server_decoded_header(conn, i, &h, &source), 0);
    text += Text(h) + "@" + std::to_string(source) + "\n";
  }
  return text;
}

TEST(ServerCApiTest, OneConnection) {
  tambex_server_policy* policy = tambex_server_policy_new();
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(tambex_server_policy_never_id(policy, "Authorization", 13), 0);
  EXPECT_EQ(tambex_server_policy_never_id(policy, "Bad Name", 8), -1);
  EXPECT_EQ(tambex_server_policy_never_id(policy, "", 0), -1);
  EXPECT_EQ(tambex_server_policy_max_dictionary(policy, 8192), 0);
  tambex_server_conn* conn = tambex_server_conn_new(policy, 7);
  ASSERT_NE(conn, nullptr);
  const size_t empty = tambex_server_conn_memory(conn);

  // Strings need no terminating NUL: the lengths stop short of "XX".
  const tambex_server_header offer[] = {{"User-AgentXX", 10, "MozillaXX", 7},
                                        H("Authorization", "secret"),
                                        H("x-TAMbex", "supported"),
                                        H("Cache-Control", "no-cache")};
  EXPECT_EQ(tambex_server_decode(conn, offer, 4), TAMBEX_SERVER_OFFER);
  EXPECT_EQ(Decoded(conn),
            "User-Agent: Mozilla@0\nAuthorization: secret@1\n"
            "Cache-Control: no-cache@3\n");
  tambex_server_header answer;
  ASSERT_EQ(tambex_server_encode(conn, &answer), 1);
  const std::string text = Text(answer);
  ASSERT_EQ(text.rfind("x-TAMbex-Dictionary: 0=User-Agent, ", 0), 0u) << text;
  const std::string dictionary_id = text.substr(text.rfind(' ') + 1);
  EXPECT_EQ(tambex_server_encode(conn, &answer), 0);
  EXPECT_GT(tambex_server_conn_memory(conn), empty);

  const std::string entries = "0, " + dictionary_id;
  const tambex_server_header compressed[] = {
      H("Accept", "*/*"), H("x-TAMbex-Entries", entries.c_str())};
  EXPECT_EQ(tambex_server_decode(conn, compressed, 2),
            TAMBEX_SERVER_COMPRESSED);
  EXPECT_EQ(Decoded(conn), "Accept: */*@0\nUser-Agent: Mozilla@-1\n");
  tambex_server_header out;
  EXPECT_EQ(tambex_server_decoded_header(conn, 2, &out, nullptr), -1);
  ASSERT_EQ(tambex_server_encode(conn, &answer), 1);
  EXPECT_EQ(Text(answer), "x-TAMbex-Dictionary: 1=Accept, " + dictionary_id);

  EXPECT_EQ(tambex_server_decoded_ids(conn), 1u);
  EXPECT_STREQ(tambex_server_reject_reason(conn), "");

  const std::string unknown_text = "5, " + dictionary_id;
  const tambex_server_header unknown[] = {
      H("x-TAMbex-Entries", unknown_text.c_str())};
  EXPECT_EQ(tambex_server_decode(conn, unknown, 1), TAMBEX_SERVER_REJECTED);
  EXPECT_EQ(tambex_server_decoded_count(conn), 0u);
  EXPECT_EQ(tambex_server_decoded_ids(conn), 0u);
  EXPECT_STREQ(tambex_server_reject_reason(conn), "unknown id");
  tambex_server_header rejection = tambex_server_rejection_header();
  EXPECT_EQ(Text(rejection), "x-TAMbex-Stop: 0");
  ASSERT_EQ(tambex_server_encode(conn, &answer), 1);
  EXPECT_EQ(Text(answer), "x-TAMbex-Stop: 0");

  EXPECT_EQ(tambex_server_decode(conn, offer, 4), TAMBEX_SERVER_OFFER);
  EXPECT_STREQ(tambex_server_reject_reason(conn), "");
  EXPECT_EQ(tambex_server_encode(conn, &answer), 0);  // stopped for good

  EXPECT_EQ(tambex_server_is_protocol_header("X-TAMBEX-STOP", 13), 1);
  EXPECT_EQ(tambex_server_is_protocol_header("x-TAMbex-StopX", 14), 0);
  tambex_server_conn_free(conn);
  tambex_server_policy_free(policy);
}

// Calls that are wrong in themselves give TAMBEX_SERVER_ERROR, never a
// protocol result, and leave the protocol state alone.
TEST(ServerCApiTest, ErrorsApartFromProtocolResults) {
  EXPECT_LT(TAMBEX_SERVER_ERROR, 0);
  EXPECT_EQ(tambex_server_decode(nullptr, nullptr, 0), TAMBEX_SERVER_ERROR);
  EXPECT_STREQ(tambex_server_reject_reason(nullptr), "");
  EXPECT_EQ(tambex_server_decoded_ids(nullptr), 0u);

  tambex_server_policy* policy = tambex_server_policy_new();
  ASSERT_EQ(tambex_server_policy_dictionary_id(policy, "D7", 2), 0);
  tambex_server_conn* conn = tambex_server_conn_new(policy, 0);
  const tambex_server_header offer[] = {H("x-TAMbex", "supported"),
                                        H("Accept", "*/*")};
  ASSERT_EQ(tambex_server_decode(conn, offer, 2), TAMBEX_SERVER_OFFER);
  EXPECT_EQ(tambex_server_decode(conn, nullptr, 2), TAMBEX_SERVER_ERROR);
  // The offer is forgotten: nothing to read, nothing to answer.
  EXPECT_EQ(tambex_server_decoded_count(conn), 0u);
  tambex_server_header answer;
  EXPECT_EQ(tambex_server_encode(conn, &answer), 0);
  // The state is kept: the next offer's answer is the same dictionary.
  ASSERT_EQ(tambex_server_decode(conn, offer, 2), TAMBEX_SERVER_OFFER);
  ASSERT_EQ(tambex_server_encode(conn, &answer), 1);
  EXPECT_EQ(Text(answer), "x-TAMbex-Dictionary: 0=Accept, D7");
  tambex_server_conn_free(conn);

  const struct {
    size_t bytes;
    int result;
  } bounds[] = {{0, -1},    {1, 0},      {16384, 0},
                {65536, 0}, {65537, -1}, {static_cast<size_t>(-1), -1}};
  for (const auto& b : bounds) {
    SCOPED_TRACE(b.bytes);
    EXPECT_EQ(tambex_server_policy_max_dictionary(policy, b.bytes), b.result);
  }
  EXPECT_EQ(tambex_server_policy_max_dictionary(nullptr, 100), -1);
  const struct {
    size_t lines, bytes;
    int result;
  } heads[] = {{0, 100, -1},
               {1, 0, -1},
               {1, 1, 0},
               {65536, size_t{16} << 20, 0},
               {65537, 100, -1},
               {100, (size_t{16} << 20) + 1, -1},
               {size_t(-1), 100, -1},
               {100, size_t(-1), -1}};
  for (const auto& h : heads) {
    SCOPED_TRACE(std::to_string(h.lines) + " lines, " +
                 std::to_string(h.bytes));
    EXPECT_EQ(tambex_server_policy_max_head(policy, h.lines, h.bytes),
              h.result);
  }
  EXPECT_EQ(tambex_server_policy_max_head(nullptr, 100, 100), -1);
  tambex_server_policy_free(policy);
}

// Whatever lengths and pointers a caller passes, every call answers with a
// result: a length that cannot mean a real string or request fails before
// anything is read, copied or reserved, and a null string with a length is
// an error, never an empty string.
TEST(ServerCApiTest, LengthsAreCheckedBeforeUse) {
  const size_t huge = size_t{1} << 40;
  tambex_server_policy* policy = tambex_server_policy_new();
  EXPECT_EQ(tambex_server_policy_dictionary_id(policy, "ABCDEFGHI", huge), -1);
  EXPECT_EQ(tambex_server_policy_dictionary_id(policy, "ABCDEFGHI", 9), -1);
  EXPECT_EQ(tambex_server_policy_dictionary_id(policy, nullptr, 2), -1);
  // Such names never get an id anyway: accepted, not read.
  EXPECT_EQ(tambex_server_policy_never_id(policy, "Accept", huge), 0);
  EXPECT_EQ(tambex_server_policy_never_id(policy, nullptr, 6), -1);
  EXPECT_EQ(tambex_server_is_protocol_header(nullptr, 8), 0);
  EXPECT_EQ(tambex_server_is_protocol_header("x-TAMbex", huge), 0);
  ASSERT_EQ(tambex_server_policy_dictionary_id(policy, "D7", 2), 0);

  tambex_server_conn* conn = tambex_server_conn_new(policy, 0);
  const tambex_server_header offer[] = {H("x-TAMbex", "supported"),
                                        H("Accept", "*/*")};
  ASSERT_EQ(tambex_server_decode(conn, offer, 2), TAMBEX_SERVER_OFFER);
  tambex_server_header answer;
  ASSERT_EQ(tambex_server_encode(conn, &answer), 1);
  EXPECT_EQ(Text(answer), "x-TAMbex-Dictionary: 0=Accept, D7");

  const tambex_server_header entries = H("x-TAMbex-Entries", "0, D7");
  const struct {
    const char* label;
    tambex_server_header bad;
    size_t n;
  } cases[] = {
      {"a count of 2^60", entries, size_t{1} << 60},
      {"a count of SIZE_MAX", entries, SIZE_MAX},
      {"a null name with a length", {nullptr, 4, "v", 1}, 2},
      {"a null value with a length", {"Name", 4, nullptr, 3}, 2},
      {"a name of 2^40 bytes", {"Name", huge, "v", 1}, 2},
      {"a value of 2^32 bytes", {"Name", 4, "v", size_t{1} << 32}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const tambex_server_header request[] = {entries, c.bad};
    EXPECT_EQ(tambex_server_decode(conn, request, c.n), TAMBEX_SERVER_ERROR);
    EXPECT_EQ(tambex_server_decoded_count(conn), 0u);
    EXPECT_EQ(tambex_server_encode(conn, &answer), 0);
  }
  // The state is untouched, and an empty name or value may be null.
  const tambex_server_header compressed[] = {entries, {nullptr, 0, nullptr, 0}};
  EXPECT_EQ(tambex_server_decode(conn, compressed, 2),
            TAMBEX_SERVER_COMPRESSED);
  EXPECT_EQ(Decoded(conn), "Accept: */*@-1\n: @1\n");
  tambex_server_conn_free(conn);
  tambex_server_policy_free(policy);
}

// The limits on an expanded head reach the connections made afterwards.
TEST(ServerCApiTest, HeadLimitsBoundTheExpansion) {
  tambex_server_policy* policy = tambex_server_policy_new();
  ASSERT_EQ(tambex_server_policy_dictionary_id(policy, "D7", 2), 0);
  ASSERT_EQ(tambex_server_policy_max_head(policy, 2, 1000), 0);
  const tambex_server_header offer[] = {H("x-TAMbex", "supported"),
                                        H("Accept", "*/*")};
  const struct {
    const char* entries;
    tambex_server_result result;
  } cases[] = {{"0, 0, D7", TAMBEX_SERVER_COMPRESSED},
               {"0, 0, 0, D7", TAMBEX_SERVER_REJECTED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    tambex_server_conn* conn = tambex_server_conn_new(policy, 0);
    ASSERT_EQ(tambex_server_decode(conn, offer, 2), TAMBEX_SERVER_OFFER);
    tambex_server_header answer;
    ASSERT_EQ(tambex_server_encode(conn, &answer), 1);
    const tambex_server_header compressed[] = {
        H("x-TAMbex-Entries", c.entries)};
    EXPECT_EQ(tambex_server_decode(conn, compressed, 1), c.result);
    tambex_server_conn_free(conn);
  }
  tambex_server_policy_free(policy);
}

// A connection keeps the policy as it was when it was created: later
// changes go to later connections only, and the policy may go first.
TEST(ServerCApiTest, ConnectionsCopyTheirPolicy) {
  tambex_server_policy* policy = tambex_server_policy_new();
  ASSERT_EQ(tambex_server_policy_dictionary_id(policy, "D7", 2), 0);
  tambex_server_conn* before = tambex_server_conn_new(policy, 0);
  ASSERT_EQ(tambex_server_policy_dictionary_id(policy, "Q9", 2), 0);
  ASSERT_EQ(tambex_server_policy_never_id(policy, "Accept", 6), 0);
  tambex_server_conn* after = tambex_server_conn_new(policy, 0);
  tambex_server_policy_free(policy);

  const tambex_server_header offer[] = {H("x-TAMbex", "supported"),
                                        H("Accept", "*/*"), H("DNT", "1")};
  const struct {
    tambex_server_conn* conn;
    const char* answer;
  } cases[] = {{before, "x-TAMbex-Dictionary: 0=Accept, 1=DNT, D7"},
               {after, "x-TAMbex-Dictionary: 0=DNT, Q9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_EQ(tambex_server_decode(c.conn, offer, 3), TAMBEX_SERVER_OFFER);
    tambex_server_header answer;
    ASSERT_EQ(tambex_server_encode(c.conn, &answer), 1);
    EXPECT_EQ(Text(answer), c.answer);
    tambex_server_conn_free(c.conn);
  }
}

// A state that takes another's place on the client connection, under
// another policy, counts its ids on from the old state's, whether that one
// is still active, was dropped by a rejection or never gave an id; the old
// state's ids are unknown to it.
TEST(ServerCApiTest, StateAfterAnotherCountsItsIdsOn) {
  tambex_server_policy* first = tambex_server_policy_new();
  tambex_server_policy* second = tambex_server_policy_new();
  ASSERT_EQ(tambex_server_policy_dictionary_id(first, "D7", 2), 0);
  ASSERT_EQ(tambex_server_policy_dictionary_id(second, "Q9", 2), 0);
  const tambex_server_header offer[] = {H("x-TAMbex", "supported"),
                                        H("Accept", "*/*"), H("DNT", "1")};
  const tambex_server_header stale[] = {H("x-TAMbex-Entries", "0, Q9")};
  tambex_server_header answer;

  tambex_server_conn* old_conn = tambex_server_conn_new(first, 0);
  ASSERT_EQ(tambex_server_decode(old_conn, offer, 3), TAMBEX_SERVER_OFFER);
  ASSERT_EQ(tambex_server_encode(old_conn, &answer), 1);
  EXPECT_EQ(Text(answer), "x-TAMbex-Dictionary: 0=Accept, 1=DNT, D7");

  tambex_server_conn* next = tambex_server_conn_new_after(second, old_conn);
  ASSERT_NE(next, nullptr);
  tambex_server_conn_free(old_conn);
  ASSERT_EQ(tambex_server_decode(next, offer, 3), TAMBEX_SERVER_OFFER);
  ASSERT_EQ(tambex_server_encode(next, &answer), 1);
  EXPECT_EQ(Text(answer), "x-TAMbex-Dictionary: 2=Accept, 3=DNT, Q9");

  // A rejection drops the state; a state after it still counts on.
  EXPECT_EQ(tambex_server_decode(next, stale, 1), TAMBEX_SERVER_REJECTED);
  EXPECT_STREQ(tambex_server_reject_reason(next), "unknown id");
  tambex_server_conn* third = tambex_server_conn_new_after(first, next);
  tambex_server_conn_free(next);
  tambex_server_conn* fourth = tambex_server_conn_new_after(second, third);
  tambex_server_conn_free(third);
  ASSERT_EQ(tambex_server_decode(fourth, offer, 3), TAMBEX_SERVER_OFFER);
  ASSERT_EQ(tambex_server_encode(fourth, &answer), 1);
  EXPECT_EQ(Text(answer), "x-TAMbex-Dictionary: 4=Accept, 5=DNT, Q9");

  // A state freed (as a server does to stay within a memory budget) leaves
  // its next id behind; a state started later from it still counts on.
  const unsigned long kept = tambex_server_conn_next_id(fourth);
  EXPECT_EQ(kept, 6u);
  tambex_server_conn_free(fourth);
  tambex_server_conn* fifth = tambex_server_conn_new_counting_from(first, kept);
  ASSERT_NE(fifth, nullptr);
  ASSERT_EQ(tambex_server_decode(fifth, offer, 3), TAMBEX_SERVER_OFFER);
  ASSERT_EQ(tambex_server_encode(fifth, &answer), 1);
  EXPECT_EQ(Text(answer), "x-TAMbex-Dictionary: 6=Accept, 7=DNT, D7");
  EXPECT_EQ(tambex_server_conn_next_id(fifth), 8u);

  EXPECT_EQ(tambex_server_conn_new_after(second, nullptr), nullptr);
  EXPECT_EQ(tambex_server_conn_new_after(nullptr, fifth), nullptr);
  EXPECT_EQ(tambex_server_conn_next_id(nullptr), 0u);
  EXPECT_EQ(tambex_server_conn_new_counting_from(first, 1ul << 33), nullptr);
  EXPECT_EQ(tambex_server_conn_new_counting_from(nullptr, 0), nullptr);
  tambex_server_conn_free(fifth);
  tambex_server_policy_free(first);
  tambex_server_policy_free(second);
}

// The list of reasons holds each text a rejection gives once, and ends.
TEST(ServerCApiTest, ReasonsListedOnce) {
  std::vector<std::string> reasons;
  for (size_t i = 0; tambex_server_reject_reason_at(i) != nullptr; ++i) {
    reasons.push_back(tambex_server_reject_reason_at(i));
    EXPECT_FALSE(reasons.back().empty());
  }
  EXPECT_EQ(reasons.size(), 10u);
  for (const char* given : {"entries without state", "unknown id",
                            "expansion too large", "through a proxy"}) {
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), given), 1) << given;
  }
  EXPECT_EQ(tambex_server_reject_reason_at(size_t(-1)), nullptr);
}

// A header passed through comes back with the caller's own pointers, an
// empty value's included, so that a server can tell its headers apart.
TEST(ServerCApiTest, PassedHeadersKeepTheCallersPointers) {
  tambex_server_policy* policy = tambex_server_policy_new();
  EXPECT_EQ(tambex_server_policy_dictionary_id(policy, "D7", 2), 0);
  EXPECT_EQ(tambex_server_policy_dictionary_id(policy, "ver1", 4), -1);
  tambex_server_conn* conn = tambex_server_conn_new(policy, 0);
  const tambex_server_header in[] = {H("x-TAMbex", "supported"), H("X", ""),
                                     H("Y", "y")};
  ASSERT_EQ(tambex_server_decode(conn, in, 3), TAMBEX_SERVER_OFFER);
  ASSERT_EQ(tambex_server_decoded_count(conn), 2u);
  for (size_t i = 0; i < 2; ++i) {
    tambex_server_header h;
    long source;
    ASSERT_EQ(tambex_server_decoded_header(conn, i, &h, &source), 0);
    EXPECT_EQ(source, static_cast<long>(i + 1));
    EXPECT_EQ(h.name, in[i + 1].name);
    EXPECT_EQ(h.value, in[i + 1].value);
    EXPECT_EQ(h.value_len, in[i + 1].value_len);
  }
  tambex_server_header answer;
  ASSERT_EQ(tambex_server_encode(conn, &answer), 1);
  EXPECT_EQ(Text(answer), "x-TAMbex-Dictionary: 0=Y, D7");
  tambex_server_conn_free(conn);
  tambex_server_policy_free(policy);
}

// An idle connection keeps nothing in proportion to its last request: the
// scratch space of a request of many headers goes once it is answered.
TEST(ServerCApiTest, AnsweredRequestLeavesNoScratchBehind) {
  tambex_server_policy* policy = tambex_server_policy_new();
  tambex_server_conn* conn = tambex_server_conn_new(policy, 7);
  const tambex_server_header small[] = {H("x-TAMbex", "supported"),
                                        H("Accept", "*/*")};
  ASSERT_EQ(tambex_server_decode(conn, small, 2), TAMBEX_SERVER_OFFER);
  tambex_server_header answer;
  ASSERT_EQ(tambex_server_encode(conn, &answer), 1);
  const size_t after_small = tambex_server_conn_memory(conn);

  // A name sent many times never gets an id, so only scratch could grow.
  std::vector<tambex_server_header> many(10000, H("X-Many", "1"));
  many.push_back(H("x-TAMbex", "supported"));
  ASSERT_EQ(tambex_server_decode(conn, many.data(), many.size()),
            TAMBEX_SERVER_OFFER);
  EXPECT_GT(tambex_server_conn_memory(conn), after_small + 100000);
  ASSERT_EQ(tambex_server_encode(conn, &answer), 1);
  EXPECT_LT(tambex_server_conn_memory(conn), after_small + 16384);

  tambex_server_conn_free(conn);
  tambex_server_policy_free(policy);
}

TEST(ServerCApiTest, OperatorsStopAndEmptyRequests) {
  tambex_server_policy* policy = tambex_server_policy_new();
  tambex_server_conn* conn = tambex_server_conn_new(policy, 0);
  EXPECT_EQ(tambex_server_decode(conn, nullptr, 0), TAMBEX_SERVER_PLAIN);
  EXPECT_EQ(tambex_server_decoded_count(conn), 0u);
  const tambex_server_header offer[] = {H("x-TAMbex", "supported")};
  EXPECT_EQ(tambex_server_decode(conn, offer, 1), TAMBEX_SERVER_OFFER);
  tambex_server_stop(conn);
  tambex_server_header answer;
  ASSERT_EQ(tambex_server_encode(conn, &answer), 1);
  EXPECT_EQ(Text(answer), "x-TAMbex-Stop: 1");
  EXPECT_EQ(tambex_server_conn_new(nullptr, 0), nullptr);
  tambex_server_conn_free(conn);
  tambex_server_policy_free(policy);
}

}  // namespace

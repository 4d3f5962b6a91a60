// The response parser: stop and dictionary headers, the version-marker walk,
// dictionary id adoption and mismatch, entries, conflicts, and both protocol
// headers gone from every response it handles.

#include "tambex_response_parser.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"
#include "host_stand_in/http_response_headers.h"
#include "tambex_connection_dictionary.h"
#include "tambex_request_info.h"
#include "tambex_shared_dictionary.h"

namespace net {
namespace {

const char kDictionary[] = "x-TAMbex-Dictionary";
const char kStop[] = "x-TAMbex-Stop";

class ResponseParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    info_.AddPendingHeader("Header-A", "P");
    info_.AddPendingHeader("Header-B", "Q");
  }
  TAMBex::Result Parse(HttpResponseHeaders& response,
                       TAMBex::State state = TAMBex::INITIALIZED) {
    TAMBex::Result result = parser_.ParseResponseHeaders(&response, state);
    EXPECT_FALSE(response.HasHeader(kDictionary) || response.HasHeader(kStop))
        << "a protocol header was left in the response";
    return result;
  }
  TAMBex::Result ParseDictionary(const std::string& value) {
    HttpResponseHeaders response(200, {{kDictionary, value}});
    return Parse(response);
  }
  // Every learnt entry as "id=Name:value;", in name and id order.
  std::string Learnt() const {
    std::string out;
    for (const auto& name : dictionary_.entries()) {
      for (const auto& id : name.second) {
        out += std::to_string(id.first) + "=" + name.first + ":" +
               id.second.value->first + ";";
      }
    }
    return out;
  }

  scoped_refptr<TamBexSharedDictionary> shared_{new TamBexSharedDictionary()};
  TamBexConnectionDictionary dictionary_{shared_};
  TamBexRequestInfo info_;
  TamBexResponseParser parser_{&dictionary_, &info_};
};

TEST_F(ResponseParserTest, StopAsksForResendOnlyForZeroOn400) {
  const struct {
    int status;
    std::string value;
    TAMBex::Result result;
  } cases[] = {
      {400, "0", TAMBex::SERVER_STOP_RETRY},
      {400, "  0 ", TAMBex::SERVER_STOP_RETRY},
      {200, "0", TAMBex::SERVER_STOP},
      {400, "00", TAMBex::SERVER_STOP},
      {400, "", TAMBex::SERVER_STOP},
      {400, "\t0", TAMBex::SERVER_STOP},
      {400, "0;1", TAMBex::SERVER_STOP},
      {500, "1", TAMBex::SERVER_STOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " \"" + c.value + "\"");
    for (TAMBex::State state : {TAMBex::INIT, TAMBex::INITIALIZED}) {
      HttpResponseHeaders response(c.status, {{kStop, c.value}, {"Keep", "k"}});
      EXPECT_EQ(Parse(response, state), c.result);
      EXPECT_EQ(response.ToString(), "Keep: k\r\n");
    }
  }
}

TEST_F(ResponseParserTest, NoProtocolHeaderMeansNotSupportedOnlyOnTheOffer) {
  HttpResponseHeaders response(200,
                               {{"x-TAMbex", "x"}, {"x-TAMbex-Entries", "e"}});
  EXPECT_EQ(Parse(response, TAMBex::INIT), TAMBex::NOT_SUPPORTED);
  EXPECT_EQ(Parse(response, TAMBex::INITIALIZED), TAMBex::OK);
  EXPECT_EQ(response.ToString(), "x-TAMbex: x\r\nx-TAMbex-Entries: e\r\n");
}

TEST_F(ResponseParserTest, StoppedAndUnsupportedDropHeadersUnread) {
  for (TAMBex::State state : {TAMBex::STOPPED, TAMBex::UNSUPPORTED}) {
    HttpResponseHeaders response(
        400, {{kDictionary, "12=Header-A, D7"}, {kStop, "0"}});
    EXPECT_EQ(Parse(response, state), TAMBex::NOT_SUPPORTED);
  }
  EXPECT_EQ(Learnt(), "");
  EXPECT_EQ(dictionary_.dictionary_id, "");
}

TEST_F(ResponseParserTest, DictionaryValuesOnAConnectionWithoutId) {
  const struct {
    std::string value;
    TAMBex::Result result;
    std::string learnt;
    std::string dictionary_id;
  } cases[] = {
      {"12=Header-A, 40 = Header-B, D7, ver_1", TAMBex::OK,
       "12=Header-A:P;40=Header-B:Q;", "D7"},
      {"D7", TAMBex::OK, "", "D7"},
      {"", TAMBex::MALFORMED_DICTIONARY, "", ""},
      {",,,", TAMBex::MALFORMED_DICTIONARY, "", ""},
      {"ver_1", TAMBex::OK, "", "ver_1"},  // the first piece is never dropped
      {"12=Header-A, ver_1", TAMBex::OK, "", "12=Header-A"},
      {"12=Header-A, D7, rate, e51, _x", TAMBex::OK, "12=Header-A:P;", "D7"},
      {"12=Header-A, D7, xver", TAMBex::MALFORMED_DICTIONARY, "12=Header-A:P;",
       "xver"},
      {"12=Header-A, vD7", TAMBex::OK, "", "12=Header-A"},
      {"12=Header-A,,D7,", TAMBex::OK, "12=Header-A:P;", "D7"},
      // A trailing empty piece ends the walk and is the dictionary id; D7 is
      // then read as an entry.
      {"12=Header-A, D7, ", TAMBex::MALFORMED_DICTIONARY, "12=Header-A:P;", ""},
      {"=12=Header-A, 12==Header-B, D7", TAMBex::OK,
       "12=Header-A:P;12=Header-B:Q;", "D7"},
      {" 12 = header-a , D7", TAMBex::OK, "12=header-a:P;", "D7"},
      // An id without digits is not learnt, the rest is.
      {"x=Header-A, -3=Header-B, D7", TAMBex::OK, "-3=Header-B:Q;", "D7"},
      {"12=Header-A=x, D7", TAMBex::MALFORMED_DICTIONARY, "", "D7"},
      {"12=, D7", TAMBex::MALFORMED_DICTIONARY, "", "D7"},
      {"=Header-A, D7", TAMBex::MALFORMED_DICTIONARY, "", "D7"},
      {"Header-A, D7", TAMBex::MALFORMED_DICTIONARY, "", "D7"},
      {"7=Not-Sent, 12=Header-A, D7", TAMBex::OK, "12=Header-A:P;", "D7"},
      {"4294967297=Header-A, 40=Header-B, D7", TAMBex::OK, "40=Header-B:Q;",
       "D7"},
      // A dictionary id goes back in every request: one that would end a
      // header line there, or a long one, is not adopted.
      {"12=Header-A, D7\r\nHost: x", TAMBex::MALFORMED_DICTIONARY, "", ""},
      {"12=Header-A, D7\n", TAMBex::MALFORMED_DICTIONARY, "", ""},
      {std::string("12=Header-A, D\0", 15), TAMBex::MALFORMED_DICTIONARY, "",
       ""},
      {"12=Header-A, " + std::string(65, 'D'), TAMBex::MALFORMED_DICTIONARY, "",
       ""},
      {"12=Header-A, " + std::string(64, 'D'), TAMBex::OK, "12=Header-A:P;",
       std::string(64, 'D')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.value + "\"");
    dictionary_.Clear();
    dictionary_.dictionary_id.clear();
    EXPECT_EQ(ParseDictionary(c.value), c.result);
    EXPECT_EQ(Learnt(), c.learnt);
    EXPECT_EQ(dictionary_.dictionary_id, c.dictionary_id);
  }
}

// A dictionary with more pieces than a usual one, version markers taken off
// across that size: every entry is still read, in order.
TEST_F(ResponseParserTest, LongDictionariesAreReadWhole) {
  const struct {
    int entries;
    int markers;
  } cases[] = {{30, 1}, {23, 1}, {22, 3}, {24, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries, " +
                 std::to_string(c.markers) + " markers");
    dictionary_.Clear();
    dictionary_.dictionary_id.clear();
    std::string value, learnt_a, learnt_b;
    for (int i = 0; i < c.entries; ++i) {
      const bool a = i % 2 == 0;
      value += std::to_string(i) + (a ? "=Header-A, " : "=Header-B, ");
      (a ? learnt_a : learnt_b) +=
          std::to_string(i) + (a ? "=Header-A:P;" : "=Header-B:Q;");
    }
    value += "D7";
    for (int i = 0; i < c.markers; ++i) value += ", ver_" + std::to_string(i);
    EXPECT_EQ(ParseDictionary(value), TAMBex::OK);
    EXPECT_EQ(Learnt(), learnt_a + learnt_b);
    EXPECT_EQ(dictionary_.dictionary_id, "D7");
  }
}

// An entry's name finds what the request sent in any letter case, among
// names of its length, whether the request sent a few headers or many.
TEST_F(ResponseParserTest, EntriesFindTheSentValueInAnyCase) {
  for (const int padding : {0, 6, 40}) {
    SCOPED_TRACE(std::to_string(padding) + " more headers sent");
    dictionary_.Clear();
    dictionary_.dictionary_id.clear();
    info_.ClearPendingHeaders();
    info_.AddPendingHeader("Header-A", "P");
    info_.AddPendingHeader("Header-B", "Q");
    // Names of the same length as the ones looked for.
    for (int i = 0; i < padding; ++i) {
      info_.AddPendingHeader("Header" + std::to_string(10 + i), "pad");
    }
    EXPECT_EQ(ParseDictionary("1=HEADER-a, 2=header-b, 3=Header-C, 4=Header-, "
                              "5=Header-A, D7"),
              TAMBex::OK);
    EXPECT_EQ(Learnt(), "1=HEADER-a:P;5=HEADER-a:P;2=header-b:Q;");
  }
}

// Entry ids are read as atoi() reads a number; an id part without digits,
// or a number outside the signed 32-bit range, teaches nothing rather than
// an id the server never gave.
TEST_F(ResponseParserTest, IdsOutsideTheSigned32BitRangeAreNotLearnt) {
  const struct {
    std::string text;
    bool learnt;
    int32_t id;
  } cases[] = {
      {"12", true, 12},
      {" \t\n\v\f\r7", true, 7},
      {"+5", true, 5},
      {"-0", true, 0},
      {"12abc", true, 12},
      {"00000000000000000000042", true, 42},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"-", false, 0},
      {"+", false, 0},
      {"x1", false, 0},
      {"+-1", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"4294967297", false, 0},  // once read as 1
      {"99999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dictionary_.Clear();
    dictionary_.dictionary_id.clear();
    ASSERT_EQ(ParseDictionary(c.text + "=Header-A, D7"), TAMBex::OK);
    EXPECT_EQ(Learnt(),
              c.learnt ? std::to_string(c.id) + "=Header-A:P;" : std::string());
  }
}

TEST_F(ResponseParserTest, LaterDictionariesMustNameTheSameId) {
  EXPECT_EQ(ParseDictionary("D7"), TAMBex::OK);
  EXPECT_EQ(ParseDictionary("12=Header-A, D7"), TAMBex::OK);
  EXPECT_EQ(ParseDictionary("40=Header-B, d7"), TAMBex::DICTIONARY_ID_MISMATCH);
  EXPECT_EQ(ParseDictionary("40=Header-B, D7, "),
            TAMBex::DICTIONARY_ID_MISMATCH);
  // While an id is held, a text that could not be adopted is just another id.
  for (const std::string& other :
       {std::string("D7\r\n"), std::string("D\n7"), std::string("D7\0", 3),
        std::string(65, 'D')}) {
    EXPECT_EQ(ParseDictionary("40=Header-B, " + other),
              TAMBex::DICTIONARY_ID_MISMATCH);
  }
  EXPECT_EQ(Learnt(), "12=Header-A:P;");
  EXPECT_EQ(dictionary_.dictionary_id, "D7");
}

TEST_F(ResponseParserTest, EntryForACompressedHeaderConflicts) {
  info_.compressed_headers.insert("Header-C");
  EXPECT_EQ(ParseDictionary("12=Header-A, 5=header-c, 40=Header-B, D7"),
            TAMBex::COMPRESSED_HEADER_CONFLICT);
  EXPECT_EQ(Learnt(), "12=Header-A:P;");  // entries before it stay
}

TEST_F(ResponseParserTest, BothHeadersDictionaryFirstAndItsFailureWins) {
  const struct {
    std::string dictionary;
    TAMBex::Result result;
  } cases[] = {
      {"12=Header-A, D7", TAMBex::SERVER_STOP_RETRY},
      {"bad=x=y, D7", TAMBex::MALFORMED_DICTIONARY},
      {"", TAMBex::MALFORMED_DICTIONARY},
      {"40=Header-B, D8", TAMBex::DICTIONARY_ID_MISMATCH},
      {"40=Header-B, 5=Header-C, D7", TAMBex::COMPRESSED_HEADER_CONFLICT},
  };
  info_.compressed_headers.insert("Header-C");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dictionary);
    HttpResponseHeaders response(
        400, {{kStop, "0"}, {kDictionary, c.dictionary}, {"Keep", "k"}});
    EXPECT_EQ(Parse(response), c.result);
    EXPECT_EQ(response.ToString(), "Keep: k\r\n");
  }
  EXPECT_EQ(Learnt(), "12=Header-A:P;40=Header-B:Q;");
}

TEST_F(ResponseParserTest, RepeatedDictionaryHeadersAreReadJoined) {
  HttpResponseHeaders response(
      200, {{kDictionary, "12=Header-A"}, {kDictionary, "40=Header-B, D7"}});
  EXPECT_EQ(Parse(response), TAMBex::OK);
  EXPECT_EQ(Learnt(), "12=Header-A:P;40=Header-B:Q;");
}

}  // namespace
}  // namespace net

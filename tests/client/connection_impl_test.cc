// The connection engine: its vocabulary, the transition table, the handlers,
// and the "Illegal State" line.

#include "tambex_connection_impl.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "host_stand_in/platform_control.h"
#include "tambex_connection_dictionary.h"
#include "tambex_request_info.h"
#include "tambex_shared_dictionary.h"

namespace net {
namespace {

using TAMBex::Result;
using TAMBex::State;

// Drives one connection engine directly, without sockets or a manager, and checks its state, its
// flags and the headers it writes or strips. The fixture walks a new engine to a starting state;
// each test then feeds it results through DoLoop, or headers through CompressRequestHeaders and
// ParseResponseHeaders. A request and the response after it work as a pair: the response assigns
// ids to header names, and the values come from the request held as pending. A stop takes effect
// in two steps, since STOPPED holds until the next request is sent, and that request moves the
// engine to UNSUPPORTED.
TEST(ProtocolVocabularyTest, TextsAreExact) {
  EXPECT_EQ(TamBexConnectionImpl::kTamBex, "x-TAMbex");
  EXPECT_EQ(TamBexConnectionImpl::kTamBexStop, "x-TAMbex-Stop");
  EXPECT_EQ(TamBexConnectionImpl::kTamBexEntries, "x-TAMbex-Entries");
  EXPECT_EQ(TamBexConnectionImpl::kTamBexDictionary, "x-TAMbex-Dictionary");
  // These two values travel with the offer, as "x-TAMbex: supported" and "Cache-Control:
  // no-cache".
  EXPECT_EQ(TamBexConnectionImpl::kTamBexSupported, "supported");
  EXPECT_EQ(TamBexConnectionImpl::kTamBexCacheControlValue, "no-cache");
  EXPECT_EQ(TamBexConnectionImpl::kTamBexCacheControl, "Cache-Control");
  // The array is indexed by the State value, so its order has to follow the enum; a state added in
  // the middle of one must be added at the same place in the other.
  EXPECT_EQ(TamBexConnectionImpl::states[TAMBex::INIT], "INIT");
  EXPECT_EQ(TamBexConnectionImpl::states[TAMBex::INITIALIZED], "INITIALIZED");
  EXPECT_EQ(TamBexConnectionImpl::states[TAMBex::STOPPED], "STOPPED");
  EXPECT_EQ(TamBexConnectionImpl::states[TAMBex::UNSUPPORTED], "UNSUPPORTED");
}

// Each test gets its own fixture and so its own shared dictionary. Engines are locals of the test
// bodies, so they are destroyed before the fixture releases its reference.
class ConnectionImplTest : public ::testing::Test {
 protected:
  // A fresh engine brought to `state` through its own steps, holding the
  // dictionary id "D7" and one learnt entry.
  std::unique_ptr<TamBexConnectionImpl> EngineIn(State state) {
    // An engine returned for INIT has sent no offer, so it has no id or entry yet; one returned
    // for UNSUPPORTED has already forgotten both.
    auto engine = std::make_unique<TamBexConnectionImpl>(shared_);
    if (state == TAMBex::INIT) return engine;
    HttpRequestHeaders offer{{"Host", "h"}};
    // The offer has to come first: the answer names only "Host", and the value "h" is taken from
    // this request. Together they give the entry 1 = "Host: h" under the dictionary id D7.
    engine->CompressRequestHeaders(offer);
    HttpResponseHeaders answer(200, {{"x-TAMbex-Dictionary", "1=Host, D7"}});
    engine->ParseResponseHeaders(&answer);
    if (state == TAMBex::INITIALIZED) return engine;
    // SERVER_STOP rather than SERVER_STOP_RETRY, so the STOPPED engine starts with both the retry
    // and the client stop flag false, as the STOPPED rows of the table expect.
    engine->DoLoop(TAMBex::SERVER_STOP);
    if (state == TAMBex::STOPPED) return engine;
    // Sending a request is the step that leaves STOPPED, so this result ends in UNSUPPORTED.
    engine->DoLoop(TAMBex::REQUEST_SENT);
    return engine;
  }

  scoped_refptr<TamBexSharedDictionary> shared_{new TamBexSharedDictionary()};
};

// Pairs a starting state with one result and checks the state and flags that follow. Three results
// ask for a retry from INITIALIZED: SERVER_STOP_RETRY, DICTIONARY_ID_MISMATCH and
// COMPRESSED_HEADER_CONFLICT. The last two also make the client send its own stop. From INIT the
// same three go straight to UNSUPPORTED with no retry, as nothing has been compressed yet.
TEST_F(ConnectionImplTest, TransitionTable) {
  const struct {
    State from;
    // An int, so that rows can hold 8 and -1, which the engine treats as illegal results, beside
    // the named ones.
    int result;
    State to;
    bool retry;
    bool client_stop;
  } cases[] = {
      {TAMBex::INIT, TAMBex::REQUEST_SENT, TAMBex::INIT, false, false},
      {TAMBex::INIT, TAMBex::OK, TAMBex::INITIALIZED, false, false},
      {TAMBex::INIT, TAMBex::SERVER_STOP_RETRY, TAMBex::UNSUPPORTED, false,
       false},
      {TAMBex::INIT, TAMBex::SERVER_STOP, TAMBex::UNSUPPORTED, false, false},
      {TAMBex::INIT, TAMBex::NOT_SUPPORTED, TAMBex::UNSUPPORTED, false, false},
      {TAMBex::INIT, TAMBex::DICTIONARY_ID_MISMATCH, TAMBex::UNSUPPORTED, false,
       false},
      {TAMBex::INIT, TAMBex::MALFORMED_DICTIONARY, TAMBex::UNSUPPORTED, false,
       false},
      {TAMBex::INIT, TAMBex::COMPRESSED_HEADER_CONFLICT, TAMBex::UNSUPPORTED,
       false, false},
      {TAMBex::INIT, 8, TAMBex::UNSUPPORTED, false, false},
      {TAMBex::INITIALIZED, TAMBex::REQUEST_SENT, TAMBex::INITIALIZED, false,
       false},
      {TAMBex::INITIALIZED, TAMBex::OK, TAMBex::INITIALIZED, false, false},
      {TAMBex::INITIALIZED, TAMBex::SERVER_STOP_RETRY, TAMBex::STOPPED, true,
       false},
      {TAMBex::INITIALIZED, TAMBex::SERVER_STOP, TAMBex::STOPPED, false, false},
      {TAMBex::INITIALIZED, TAMBex::DICTIONARY_ID_MISMATCH, TAMBex::STOPPED,
       true, true},
      {TAMBex::INITIALIZED, TAMBex::COMPRESSED_HEADER_CONFLICT, TAMBex::STOPPED,
       true, true},
      {TAMBex::INITIALIZED, TAMBex::NOT_SUPPORTED, TAMBex::UNSUPPORTED, false,
       false},
      {TAMBex::INITIALIZED, TAMBex::MALFORMED_DICTIONARY, TAMBex::UNSUPPORTED,
       false, false},
      {TAMBex::INITIALIZED, -1, TAMBex::UNSUPPORTED, false, false},
      {TAMBex::STOPPED, TAMBex::OK, TAMBex::STOPPED, false, false},
      {TAMBex::STOPPED, TAMBex::NOT_SUPPORTED, TAMBex::STOPPED, false, false},
      {TAMBex::STOPPED, 8, TAMBex::STOPPED, false, false},
      {TAMBex::STOPPED, TAMBex::REQUEST_SENT, TAMBex::UNSUPPORTED, false,
       false},
      {TAMBex::UNSUPPORTED, TAMBex::OK, TAMBex::UNSUPPORTED, false, false},
      {TAMBex::UNSUPPORTED, -1, TAMBex::UNSUPPORTED, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(TamBexConnectionImpl::states[c.from]) + " + " +
                 std::to_string(c.result));
    // A new engine for each row keeps the flags and state of one row out of the next.
    auto engine = EngineIn(c.from);
    engine->DoLoop(static_cast<Result>(c.result));
    EXPECT_STREQ(engine->GetCurrentStateString(),
                 TamBexConnectionImpl::states[c.to].c_str());
    EXPECT_EQ(engine->ShouldRetryLastRequest(), c.retry);
    EXPECT_EQ(engine->ShouldClientSendStop(), c.client_stop);
    bool unsupported = c.to == TAMBex::UNSUPPORTED;
    // The protocol objects last through STOPPED, because the client's stop still needs the
    // dictionary id, and are gone once the engine is UNSUPPORTED.
    EXPECT_EQ(engine->HasProtocolObjects(), !unsupported);
    if (unsupported) {
      // Entering UNSUPPORTED forgets the id, the entries and the request.
      EXPECT_STREQ(engine->GetDictionaryIDString(), "");
      EXPECT_TRUE(engine->GetConnectionDictionary()->entries().empty());
      EXPECT_TRUE(engine->request_info()->pending_headers.empty());
    }
  }
}

TEST_F(ConnectionImplTest, IllegalResultIsLoggedInInitAndInitializedOnly) {
  const struct {
    State from;
    int result;
    const char* step;
  } cases[] = {
      {TAMBex::INIT, 8, "DoInit"},
      {TAMBex::INITIALIZED, -1, "DoInitialized"},
      {TAMBex::STOPPED, 8, nullptr},
      {TAMBex::UNSUPPORTED, 8, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TamBexConnectionImpl::states[c.from]);
    auto engine = EngineIn(c.from);
    // Capture starts after EngineIn, so only lines logged by the DoLoop call below are counted.
    host_stand_in::LogCapture capture;
    engine->DoLoop(static_cast<Result>(c.result));
    if (c.step == nullptr) {
      EXPECT_TRUE(capture.lines().empty());
      continue;
    }
    // An assertion that ends the test, since the next line indexes the first element.
    ASSERT_EQ(capture.lines().size(), 1u);
    const auto& line = capture.lines()[0];
    EXPECT_EQ(line.buffer, 3);
    EXPECT_EQ(line.priority, 3);
    EXPECT_FALSE(line.has_tag);
    EXPECT_EQ(line.text, std::string("src/tambex_connection_impl.cc: ") +
                             c.step + ": Error - Illegal State!!! ");
  }
}

TEST_F(ConnectionImplTest, FatalErrorSendsClientStopOnceThenFallsBack) {
  auto engine = EngineIn(TAMBex::INITIALIZED);
  // The engine holds D7 and the response names D8, so this is a mismatch whatever the entry beside
  // it says.
  HttpResponseHeaders mismatch(200, {{"x-TAMbex-Dictionary", "2=Host, D8"}});
  engine->ParseResponseHeaders(&mismatch);
  EXPECT_EQ(engine->state(), TAMBex::STOPPED);
  EXPECT_TRUE(engine->ShouldRetryLastRequest());

  // A second response before the next request changes nothing.
  HttpResponseHeaders again(200, {{"x-TAMbex-Dictionary", "D7"}});
  engine->ParseResponseHeaders(&again);
  // The protocol header is still stripped in STOPPED, although its content has no effect.
  EXPECT_FALSE(again.HasHeader("x-TAMbex-Dictionary"));
  EXPECT_TRUE(engine->ShouldRetryLastRequest());

  HttpRequestHeaders resend{{"Host", "h"}};
  engine->CompressRequestHeaders(resend);
  // Host goes in full, and the stop names the id held, D7. The header has to be written before the
  // move to UNSUPPORTED clears that id, as the last check here shows.
  EXPECT_EQ(resend.ToString(), "Host: h\r\nx-TAMbex-Stop: D7\r\n");
  EXPECT_EQ(engine->state(), TAMBex::UNSUPPORTED);
  EXPECT_FALSE(engine->ShouldRetryLastRequest());
  EXPECT_STREQ(engine->GetDictionaryIDString(), "");
}

// In STOPPED the retry flag answers every response until the next request,
// whatever those responses carry.
TEST_F(ConnectionImplTest, RetryFlagSurvivesInStopped) {
  auto engine = EngineIn(TAMBex::INITIALIZED);
  // A 400 with the stop value "0" asks for a resend, so the engine stops with the retry flag set.
  HttpResponseHeaders stop(400, {{"x-TAMbex-Stop", "0"}});
  engine->ParseResponseHeaders(&stop);
  ASSERT_EQ(engine->state(), TAMBex::STOPPED);
  for (int status : {200, 400}) {
    HttpResponseHeaders later(status, {{"x-TAMbex-Stop", "1"},
                                       {"x-TAMbex-Dictionary", "2=Host, D7"}});
    engine->ParseResponseHeaders(&later);
    EXPECT_TRUE(engine->ShouldRetryLastRequest());
    EXPECT_FALSE(engine->ShouldClientSendStop());
  }
  HttpRequestHeaders resend{{"Host", "h"}};
  engine->CompressRequestHeaders(resend);
  // No x-TAMbex-Stop here: the server began this stop, so the client only falls back to plain
  // headers.
  EXPECT_EQ(resend.ToString(), "Host: h\r\n");
  EXPECT_FALSE(engine->ShouldRetryLastRequest());
}

// A dictionary that fails with a server stop beside it: the failure wins,
// so the client's stop follows, not the server's resend alone.
TEST_F(ConnectionImplTest, FailingDictionaryBesideAStopEndsInTheClientsStop) {
  // A mismatch, then a conflict.
  const char* dictionaries[] = {"2=Host, D8", "2=Host, D7"};
  for (const char* dictionary : dictionaries) {
    SCOPED_TRACE(dictionary);
    auto engine = EngineIn(TAMBex::INITIALIZED);
    // EngineIn's offer carried Host in full. Sending it again as an id is what makes "2=Host" a
    // conflict, because the response renumbers a header that just went compressed.
    HttpRequestHeaders compressed{{"Host", "h"}};
    engine->CompressRequestHeaders(compressed);  // Host goes as an id
    HttpResponseHeaders both(
        400, {{"x-TAMbex-Stop", "0"}, {"x-TAMbex-Dictionary", dictionary}});
    engine->ParseResponseHeaders(&both);
    // Both protocol headers are removed even though the dictionary failed.
    EXPECT_TRUE(both.lines().empty());
    EXPECT_EQ(engine->state(), TAMBex::STOPPED);
    EXPECT_TRUE(engine->ShouldRetryLastRequest());
    HttpRequestHeaders resend{{"Host", "h"}};
    engine->CompressRequestHeaders(resend);
    EXPECT_EQ(resend.ToString(), "Host: h\r\nx-TAMbex-Stop: D7\r\n");
  }
}

// A text the connection could not adopt, arriving while it holds an id, is
// a mismatch: the host is told to distrust the response.
TEST_F(ConnectionImplTest, UnadoptableIdWhileOneIsHeldIsAMismatch) {
  auto engine = EngineIn(TAMBex::INITIALIZED);
  // The id text begins with D7 but is compared whole, line break included, so it does not match.
  // Ids are written back into request headers, where a line break would begin another header.
  HttpResponseHeaders response(
      200, {{"x-TAMbex-Dictionary", "2=Host, D7\r\nSet-Cookie: x"}});
  engine->ParseResponseHeaders(&response);
  EXPECT_EQ(engine->state(), TAMBex::STOPPED);
  EXPECT_TRUE(engine->ShouldRetryLastRequest());
  EXPECT_TRUE(engine->ShouldClientSendStop());
}

TEST_F(ConnectionImplTest, FatalErrorWithoutDictionaryIdSendsNoStop) {
  auto engine = EngineIn(TAMBex::INITIALIZED);
  // Emptied by hand to reach the case where a conflict, which otherwise sets the client stop flag,
  // has no id to put in the stop header.
  engine->GetConnectionDictionary()->dictionary_id.clear();
  engine->DoLoop(TAMBex::COMPRESSED_HEADER_CONFLICT);
  EXPECT_FALSE(engine->ShouldClientSendStop());
  HttpRequestHeaders resend{{"Host", "h"}};
  engine->CompressRequestHeaders(resend);
  EXPECT_EQ(resend.ToString(), "Host: h\r\n");
}

TEST_F(ConnectionImplTest, UnsupportedPassesEverythingThrough) {
  auto engine = EngineIn(TAMBex::UNSUPPORTED);
  // The application's own "x-TAMbex" header is left as it is, since the engine no longer gives
  // that name a meaning.
  HttpRequestHeaders request{{"Host", "h"}, {"x-TAMbex", "app"}};
  engine->CompressRequestHeaders(request);
  EXPECT_EQ(request.ToString(), "Host: h\r\nx-TAMbex: app\r\n");
  HttpResponseHeaders response(
      400, {{"x-TAMbex-Stop", "0"}, {"x-TAMbex-Dictionary", "1=Host, D7"}});
  engine->ParseResponseHeaders(&response);
  EXPECT_EQ(response.lines().size(), 2u);
  engine->ParseResponseHeaders(nullptr);
  EXPECT_EQ(engine->state(), TAMBex::UNSUPPORTED);
  engine->Clear();  // a second Clear does nothing; the destructor runs a third
}

// A null response differs from one without a dictionary: after an offer in INIT, the latter counts
// as a refusal and ends in UNSUPPORTED, while null leaves the engine in INIT.
TEST_F(ConnectionImplTest, NullResponseChangesNothingInAnyState) {
  for (State state : {TAMBex::INIT, TAMBex::INITIALIZED, TAMBex::STOPPED}) {
    auto engine = EngineIn(state);
    engine->ParseResponseHeaders(nullptr);
    EXPECT_EQ(engine->state(), state);
  }
}

}  // namespace
}  // namespace net

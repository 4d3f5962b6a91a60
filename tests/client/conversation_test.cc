// Whole connections driven through the manager's four operations, against
// the server library and against scripted answers: what the server
// understands must be exactly what the application sent.

#include <memory>
#include <string>
#include <vector>

#include "cooperating_server.h"
#include "dictionary_invariants.h"
#include "gtest/gtest.h"
#include "host_stand_in/client_socket.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "host_stand_in/platform_control.h"
#include "k_tambex_manager.h"
#include "tambex_connection_impl.h"

namespace net {
namespace {

using tambex_server::RequestKind;
using tambex_test::CooperatingServer;
using tambex_test::EveryHeader;
using tambex_test::SortedLines;

// One request as it went: on the wire, as the server understood it, and the
// status the host got for its response.
struct Exchange {
  HttpRequestHeaders wire;
  HttpRequestHeaders understood;
  HttpResponseHeaders response;
  int status;
};

class ConversationTest : public ::testing::Test {
 protected:
  // Sends `request` on `socket`; the server answers.
  Exchange Send(ClientSocket* socket, CooperatingServer& server,
                const HttpRequestHeaders& request) {
    Exchange exchange{request, {}, {}, 0};
    manager_->CompressRequestHeaders(exchange.wire, socket);
    exchange.understood = server.Receive(exchange.wire);
    exchange.response = server.Respond();
    exchange.status =
        manager_->DecompressResponseHeaders(&exchange.response, socket);
    CheckCounts();
    return exchange;
  }
  // Sends `request` on `socket` and answers it with `response`.
  Exchange SendScripted(ClientSocket* socket, const HttpRequestHeaders& request,
                        const HttpResponseHeaders& response) {
    Exchange exchange{request, {}, response, 0};
    manager_->CompressRequestHeaders(exchange.wire, socket);
    exchange.status =
        manager_->DecompressResponseHeaders(&exchange.response, socket);
    CheckCounts();
    return exchange;
  }
  TamBexConnectionImpl* Engine(ClientSocket* socket) {
    return static_cast<TamBexConnectionImpl*>(manager_->FindConnection(socket));
  }
  void CheckCounts() {
    std::vector<const TamBexConnectionDictionary*> all;
    for (ClientSocket* socket : {&first_, &second_}) {
      if (auto* engine = Engine(socket)) {
        all.push_back(engine->GetConnectionDictionary());
      }
    }
    EXPECT_EQ(
        tambex_test::CheckReferenceCounts(*manager_->shared_dictionary(), all),
        "");
  }
  // The application's request as an offer carries it: Cache-Control is the
  // library's "no-cache".
  static HttpRequestHeaders AsOffered(HttpRequestHeaders request) {
    request.SetHeader("Cache-Control", "no-cache");
    return request;
  }

  std::unique_ptr<KTamBexManager> manager_ = std::make_unique<KTamBexManager>();
  ClientSocket first_;
  ClientSocket second_;
};

const HttpRequestHeaders kPage{{"Host", "example.com"},
                               {"User-Agent", "Mozilla/5.0 (Linux; Android)"},
                               {"Accept", "text/html"},
                               {"Accept-Language", "en-US,en;q=0.9"},
                               {"Accept-Encoding", "gzip, deflate, br"},
                               {"Cookie", "session=abc"}};

HttpRequestHeaders With(HttpRequestHeaders request, const std::string& name,
                        const std::string& value) {
  request.SetHeader(name, value);
  return request;
}

TEST_F(ConversationTest, WorkedExampleEndToEnd) {
  manager_->OpenTamBexConnection(&first_);
  Exchange offer = SendScripted(
      &first_, {{"Header-A", "P"}, {"Header-B", "Q"}},
      HttpResponseHeaders(200, {{"x-TAMbex-Dictionary",
                                 "12=Header-A, 40 = Header-B, D7, ver_1"}}));
  EXPECT_EQ(offer.wire.ToString(),
            "Header-A: P\r\nHeader-B: Q\r\n"
            "x-TAMbex: supported\r\nCache-Control: no-cache\r\n");
  EXPECT_EQ(offer.status, 1);
  EXPECT_EQ(offer.response.ToString(), "");

  Exchange next = SendScripted(
      &first_, {{"Header-A", "P"}, {"Header-B", "Q"}, {"Header-C", "R"}},
      HttpResponseHeaders(200));
  EXPECT_EQ(next.wire.ToString(),
            "Header-C: R\r\nx-TAMbex-Entries: 12, 40, D7\r\n");
  EXPECT_EQ(next.status, 1);
}

TEST_F(ConversationTest, PageLoadArrivesIntactAndShrinks) {
  CooperatingServer server;
  manager_->OpenTamBexConnection(&first_);
  Exchange offer = Send(&first_, server, kPage);
  EXPECT_TRUE(server.saw_offer());
  EXPECT_EQ(SortedLines(offer.understood), SortedLines(AsOffered(kPage)));
  EXPECT_EQ(Engine(&first_)->state(), TAMBex::INITIALIZED);

  const std::vector<HttpRequestHeaders> requests{
      kPage,
      With(kPage, "Accept", "image/webp,*/*"),
      With(kPage, "Referer", "https://example.com/"),
      With(With(kPage, "Accept", "image/webp,*/*"), "Cookie", "session=def"),
      kPage,
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    Exchange exchange = Send(&first_, server, requests[i]);
    EXPECT_EQ(SortedLines(exchange.understood), SortedLines(requests[i]));
    EXPECT_EQ(exchange.status, 1);
    EXPECT_LT(exchange.wire.WireSize(), requests[i].WireSize());
  }
  // Values learnt late are compressed too: the last request is all ids.
  Exchange last = Send(&first_, server, requests[3]);
  EXPECT_EQ(last.wire.size(), 1u);
  EXPECT_EQ(server.rejected(), 0);
}

// The server asks for a resend when it lost its state (a restart behind the
// kept connection) and cannot expand the request; its operator's stop asks
// for none.
TEST_F(ConversationTest, ServerStopWithResendGivesStatusTwoThenPlainHttp) {
  for (bool resend : {true, false}) {
    SCOPED_TRACE(resend ? "with resend" : "without resend");
    CooperatingServer server;
    manager_->OpenTamBexConnection(&first_);
    Send(&first_, server, kPage);
    if (resend) {
      server.Restart();
    } else {
      server.StopNext();
    }
    Exchange stopped = Send(&first_, server, kPage);
    EXPECT_EQ(stopped.status, resend ? 2 : 1);
    EXPECT_EQ(server.last_kind(),
              resend ? RequestKind::kRejected : RequestKind::kCompressed);
    EXPECT_FALSE(stopped.response.HasHeader("x-TAMbex-Stop"));
    EXPECT_EQ(Engine(&first_)->state(), TAMBex::STOPPED);

    // The request after the stop (the resend, if asked for) goes out as the
    // application made it.
    Exchange after = Send(&first_, server, kPage);
    EXPECT_EQ(after.wire.ToString(), kPage.ToString());
    EXPECT_EQ(SortedLines(after.understood), SortedLines(kPage));
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(Engine(&first_)->state(), TAMBex::UNSUPPORTED);
    EXPECT_TRUE(manager_->shared_dictionary()->tables().empty());
    manager_->StopTamBexConnection(&first_);
  }
}

TEST_F(ConversationTest, FatalDictionaryErrorsStopWithTheClientsStopHeader) {
  const struct {
    const char* label;
    const char* dictionary;
  } cases[] = {
      {"dictionary id mismatch", "7=Referer, D8"},
      {"compressed header conflict", "7=Host, D7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CooperatingServer server;
    manager_->OpenTamBexConnection(&first_);
    Send(&first_, server, kPage);
    Exchange failed = SendScripted(
        &first_, With(kPage, "Referer", "r"),
        HttpResponseHeaders(200, {{"x-TAMbex-Dictionary", c.dictionary}}));
    EXPECT_EQ(failed.status, 2);

    Exchange resent = SendScripted(&first_, kPage, HttpResponseHeaders(200));
    EXPECT_EQ(resent.wire.ToString(),
              kPage.ToString() + "x-TAMbex-Stop: D7\r\n");
    EXPECT_EQ(resent.status, 1);
    EXPECT_EQ(Engine(&first_)->state(), TAMBex::UNSUPPORTED);
    manager_->StopTamBexConnection(&first_);
  }
}

TEST_F(ConversationTest, UnreadableOrMissingAnswerEndsInPassThrough) {
  const struct {
    const char* label;
    HttpResponseHeaders answer;
  } cases[] = {
      {"malformed dictionary",
       HttpResponseHeaders(200, {{"x-TAMbex-Dictionary", "1=Host=x, D7"}})},
      {"no answer to the offer", HttpResponseHeaders(200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    manager_->OpenTamBexConnection(&first_);
    Exchange offer = SendScripted(&first_, kPage, c.answer);
    EXPECT_EQ(offer.status, 1);
    EXPECT_EQ(Engine(&first_)->state(), TAMBex::UNSUPPORTED);

    HttpResponseHeaders late(200, {{"x-TAMbex-Dictionary", "1=Host, D7"}});
    Exchange plain = SendScripted(&first_, kPage, late);
    EXPECT_EQ(plain.wire.ToString(), kPage.ToString());
    EXPECT_EQ(plain.response.ToString(), late.ToString());
    manager_->StopTamBexConnection(&first_);
  }
}

TEST_F(ConversationTest, SocketsShareValuesButNotIds) {
  CooperatingServer server_one(EveryHeader("ONE"));
  CooperatingServer server_two(EveryHeader("TWO"));
  manager_->OpenTamBexConnection(&first_);
  manager_->OpenTamBexConnection(&second_);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Exchange one = Send(&first_, server_one, kPage);
    Exchange two = Send(&second_, server_two, With(kPage, "Cookie", "other"));
    if (round == 0) continue;
    EXPECT_EQ(SortedLines(one.understood), SortedLines(kPage));
    EXPECT_EQ(SortedLines(two.understood),
              SortedLines(With(kPage, "Cookie", "other")));
    EXPECT_NE(one.wire.FindValue("x-TAMbex-Entries")->find("ONE"),
              std::string::npos);
    EXPECT_NE(two.wire.FindValue("x-TAMbex-Entries")->find("TWO"),
              std::string::npos);
  }
  EXPECT_EQ(server_one.rejected(), 0);
  EXPECT_EQ(server_two.rejected(), 0);
  const auto& tables = manager_->shared_dictionary()->tables();
  EXPECT_EQ(tables.at("Host")->values().at("example.com"), 2);
  EXPECT_EQ(tables.at("Cookie")->values().size(), 2u);

  manager_->StopTamBexConnection(&first_);
  EXPECT_EQ(tables.at("Host")->values().at("example.com"), 1);
  Exchange still = Send(&second_, server_two, kPage);
  EXPECT_EQ(SortedLines(still.understood), SortedLines(kPage));
}

TEST_F(ConversationTest, ReopenedSocketStartsOver) {
  CooperatingServer server;
  manager_->OpenTamBexConnection(&first_);
  Send(&first_, server, kPage);
  server.StopNext();
  Send(&first_, server, kPage);
  Send(&first_, server, kPage);
  manager_->StopTamBexConnection(&first_);

  manager_->OpenTamBexConnection(&first_);
  EXPECT_EQ(Engine(&first_)->state(), TAMBex::INIT);
  CooperatingServer fresh;
  Exchange offer = Send(&first_, fresh, kPage);
  EXPECT_EQ(*offer.wire.FindValue("x-TAMbex"), "supported");
  Exchange compressed = Send(&first_, fresh, kPage);
  EXPECT_EQ(compressed.wire.size(), 1u);
}

TEST_F(ConversationTest, ManagerDestroyedWithOpenEnginesFreesEverything) {
  manager_.reset();
  std::size_t before = host_stand_in::LiveRefCountedObjects();
  manager_ = std::make_unique<KTamBexManager>();
  CooperatingServer server_one, server_two;
  manager_->OpenTamBexConnection(&first_);
  manager_->OpenTamBexConnection(&second_);
  Send(&first_, server_one, kPage);
  Send(&second_, server_two, kPage);
  Send(&second_, server_two, kPage);
  EXPECT_EQ(host_stand_in::LiveRefCountedObjects(), before + 1);
  manager_.reset();
  EXPECT_EQ(host_stand_in::LiveRefCountedObjects(), before);
}

// A reload's "Cache-Control: max-age=0" on the offer went out as "no-cache";
// an id the server gives Cache-Control means "no-cache" and must not be
// learnt as "max-age=0".
TEST_F(ConversationTest, OfferedCacheControlIsNotLearnt) {
  manager_->OpenTamBexConnection(&first_);
  HttpRequestHeaders reload = With(kPage, "Cache-Control", "max-age=0");
  SendScripted(&first_, reload,
               HttpResponseHeaders(200, {{"x-TAMbex-Dictionary",
                                          "5=Cache-Control, 6=Host, D7"}}));
  EXPECT_EQ(Engine(&first_)->GetConnectionDictionary()->FindTamBexCompID(
                "Cache-Control", "max-age=0"),
            -1);
  Exchange next = SendScripted(&first_, reload, HttpResponseHeaders(200));
  EXPECT_EQ(*next.wire.FindValue("Cache-Control"), "max-age=0");
  EXPECT_EQ(*next.wire.FindValue("x-TAMbex-Entries"), "6, D7");
}

// An application's own "x-TAMbex-Entries" given an id must not take the
// library's entries header, and the headers it stands for, out of a request.
TEST_F(ConversationTest, ApplicationEntriesHeaderLosesNoHeader) {
  manager_->OpenTamBexConnection(&first_);
  HttpRequestHeaders request = With(kPage, "x-TAMbex-Entries", "app");
  SendScripted(&first_, request,
               HttpResponseHeaders(200, {{"x-TAMbex-Dictionary",
                                          "3=x-TAMbex-Entries, 4=Host, D7"}}));
  Exchange next = SendScripted(&first_, request, HttpResponseHeaders(200));
  EXPECT_EQ(*next.wire.FindValue("x-TAMbex-Entries"), "4, D7");
  HttpRequestHeaders expected = kPage;
  expected.RemoveHeader("Host");
  expected.SetHeader("x-TAMbex-Entries", "4, D7");
  EXPECT_EQ(SortedLines(next.wire), SortedLines(expected));
}

// A server that numbers every new value of a cookie that changes with every
// request: the connection's pairs stay within the bound, the headers in use
// keep their ids, and the server still reads every request right.
TEST_F(ConversationTest, RotatingCookieStaysWithinTheBound) {
  CooperatingServer server;
  manager_->OpenTamBexConnection(&first_);
  const auto& shared_tables = manager_->shared_dictionary()->tables();
  for (int i = 0; i < 2000; ++i) {
    HttpRequestHeaders request =
        With(kPage, "Cookie",
             "session=" + std::to_string(i) + std::string(100, 'c'));
    Exchange exchange = Send(&first_, server, request);
    ASSERT_EQ(SortedLines(exchange.understood),
              SortedLines(i == 0 ? AsOffered(request) : request))
        << "request " << i;
    if (i > 2) {
      // Everything but the new cookie goes as an id.
      ASSERT_EQ(exchange.wire.ToString(),
                "Cookie: " + *request.FindValue("Cookie") + "\r\n" +
                    "x-TAMbex-Entries: " +
                    *exchange.wire.FindValue("x-TAMbex-Entries") + "\r\n")
          << "request " << i;
    }
  }
  const TamBexConnectionDictionary* dictionary =
      Engine(&first_)->GetConnectionDictionary();
  EXPECT_LE(dictionary->held_bytes(),
            TamBexConnectionDictionary::kMaxHeldBytes);
  EXPECT_GT(dictionary->held_bytes(),
            TamBexConnectionDictionary::kMaxHeldBytes - 200);
  EXPECT_LT(shared_tables.at("Cookie")->size(), 16384u / 100);
  EXPECT_EQ(server.rejected(), 0);
}

// A server that gives ids to every header it receives (the server library
// never does for these; a scripted one does) never gets the headers that
// frame the message or manage the connection as ids.
TEST_F(ConversationTest, FramingHeadersAlwaysGoInFull) {
  manager_->OpenTamBexConnection(&first_);
  HttpRequestHeaders post = kPage;
  post.SetHeader("Content-Length", "42");
  post.SetHeader("Connection", "keep-alive");
  post.SetHeader("Keep-Alive", "timeout=5");
  post.SetHeader("Expect", "100-continue");
  std::string every_header;
  int id = 0;
  for (const auto& header : post.headers()) {
    every_header += std::to_string(id++) + "=" + header.name + ", ";
  }
  for (int i = 0; i < 3; ++i) {
    HttpResponseHeaders answer(200);
    if (i == 0) answer.AddHeader("x-TAMbex-Dictionary", every_header + "D7");
    Exchange exchange = SendScripted(&first_, post, answer);
    EXPECT_EQ(exchange.wire.HasHeader("Host"), i == 0);
    for (const char* name :
         {"Content-Length", "Connection", "Keep-Alive", "Expect"}) {
      SCOPED_TRACE(name);
      ASSERT_NE(exchange.wire.FindValue(name), nullptr);
      EXPECT_EQ(*exchange.wire.FindValue(name), *post.FindValue(name));
    }
  }
  EXPECT_EQ(Engine(&first_)->state(), TAMBex::INITIALIZED);
  EXPECT_FALSE(Engine(&first_)->GetConnectionDictionary()->entries().empty());
}

// A name carried twice reaches the server with both values, whether it goes
// in full or as ids.
TEST_F(ConversationTest, RepeatedNameReachesTheServerWithEveryValue) {
  CooperatingServer server;
  manager_->OpenTamBexConnection(&first_);
  HttpRequestHeaders twice = kPage;
  twice.AppendHeader("accept", "image/webp");
  HttpRequestHeaders once_more = kPage;
  once_more.AppendHeader("Accept", "text/html");
  const std::vector<HttpRequestHeaders> requests{kPage, twice, kPage, twice,
                                                 once_more};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    Exchange exchange = Send(&first_, server, requests[i]);
    EXPECT_EQ(SortedLines(exchange.understood),
              SortedLines(i == 0 ? AsOffered(requests[i]) : requests[i]));
  }
  // "Accept: text/html" has an id: twice it goes as two ids.
  Exchange last = Send(&first_, server, once_more);
  EXPECT_FALSE(last.wire.HasHeader("Accept"));
  EXPECT_EQ(server.rejected(), 0);
}

}  // namespace
}  // namespace net

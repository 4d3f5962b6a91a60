// Real caches and pooling proxies in front of the module's nginx, each
// started by the test from Debian's packages (front_server.h): a victim's
// dictionary id never reaches another client through them, nor do the
// victim's headers, whatever the application's headers tell the cache;
// and a rejected request is answered through every pool, its resend
// reaching the application once.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "front_server.h"
#include "nginx_fixture.h"

namespace tambex_nginx_test {
namespace {

// What the application adds to its answers to lead a shared cache into
// storing them, one set a location: a Cache-Control whose last directive
// opens a quote (so that a merged "private" would end up inside it), and
// the headers caches follow in place of Cache-Control.
struct LeadingHeaders {
  const char* path;  // the location's prefix
  const char* directives;
};
const LeadingHeaders kLeadingHeaders[] = {
    {"/quote/", "add_header Cache-Control 'public, max-age=300, ext=\"a';\n"},
    {"/surrogate/",
     "add_header Cache-Control 'public, max-age=300';\n"
     "add_header Surrogate-Control max-age=300;\n"},
    {"/expires/",
     "add_header Cache-Control 'public, max-age=300';\n"
     "add_header X-Accel-Expires 300;\n"
     "add_header CDN-Cache-Control max-age=300;\n"
     "add_header Expires \"Fri, 01 Jan 2100 00:00:00 GMT\";\n"},
};

// The locations that proxy to the echo with each set of leading headers.
std::string LeadingLocations() {
  std::string locations;
  for (const LeadingHeaders& set : kLeadingHeaders) {
    locations += std::string("location ") + set.path +
                 " {\n"
                 "    proxy_pass http://echo;\n"
                 "    proxy_http_version 1.1;\n"
                 "    proxy_set_header Host $http_host;\n"
                 "    proxy_set_header Connection \"\";\n" +
                 set.directives + "}\n";
  }
  return locations;
}

std::string TestId(const std::string& id) {
  return "X-Tambex-Test-Id: " + id + "\r\n";
}

std::string DictionaryIdOf(const RawResponse& response) {
  DictionaryText dictionary;
  if (!DictionaryText::Parse(response.Value("x-TAMbex-Dictionary"),
                             &dictionary)) {
    return "";
  }
  return dictionary.dictionary_id;
}

class CacheTest : public NginxFixture,
                  public ::testing::WithParamInterface<FrontKind> {
 protected:
  // Starts the module's nginx with `locations`, then the front of
  // `kind` before it; false when either does not start.
  bool StartBehind(FrontKind kind, bool proxy_headers, bool cache,
                   const std::string& locations) {
    NginxOptions options;
    options.server_directives = "tambex on;\n";
    options.locations = locations;
    StartNginx(options);
    if (!nginx_) return false;
    FrontOptions front;
    front.kind = kind;
    front.upstream_port = nginx_->port();
    front.proxy_headers = proxy_headers;
    front.cache = cache;
    std::string error;
    front_ = FrontServer::Start(front, &error);
    EXPECT_TRUE(front_) << error;
    return front_ != nullptr;
  }

  std::unique_ptr<RawConnection> ConnectFront() {
    return ConnectTo(front_->port());
  }

  void Stop() {
    front_.reset();
    StopAndCheck(nginx_);
  }

  std::unique_ptr<FrontServer> front_;
};

// Victim, then attacker, through each cache, for each set of leading
// headers. At its defaults each cache adds a proxy header, and the module
// never gives the protocol through it. With those headers turned off, the
// victim gets its dictionary; its answer must never be stored, so that
// the attacker, asking for the same page, never gets the victim's
// dictionary id, and so can never have the victim's Cookie and
// Authorization expanded into its own request.
TEST_P(CacheTest, NoCacheHandsOnAVictimsDictionary) {
  const FrontKind kind = GetParam();
  std::string why;
  if (!FrontServer::Installed(kind, &why)) GTEST_SKIP() << why;
  // A row's requests leave the connections between the cache and nginx
  // stopped (any request without the protocol's headers stops a state), so
  // each row starts both afresh; one row with the proxy headers on is
  // enough.
  for (bool proxy_headers : {true, false}) {
    for (const LeadingHeaders& set : kLeadingHeaders) {
      if (proxy_headers && &set != kLeadingHeaders) break;
      ASSERT_TRUE(StartBehind(kind, proxy_headers, true, LeadingLocations()));
      const std::string row =
          std::string(FrontServer::Name(kind)) +
          (proxy_headers ? ", proxy headers on, " : ", proxy headers off, ") +
          set.path;
      SCOPED_TRACE(row);
      const std::string page = std::string(set.path) + "asset.css";
      std::unique_ptr<RawConnection> victim = ConnectFront();
      ASSERT_TRUE(victim);
      RawResponse offered =
          Get(*victim, page,
              std::string(kHost) +
                  "x-TAMbex: supported\r\nCache-Control: no-cache\r\n"
                  "User-Agent: Mobile\r\nAccept: text/css\r\n" +
                  TestId("victim offer"));
      EXPECT_EQ(offered.status, 200);
      const std::string victim_id = DictionaryIdOf(offered);
      EXPECT_EQ(victim_id.empty(), proxy_headers)
          << offered.Value("x-TAMbex-Dictionary");
      if (!victim_id.empty()) {
        // What the victim sends in full next; the answer gives it ids.
        Get(*victim, std::string(set.path) + "account",
            kHost + std::string("Cookie: session=victim-secret\r\n") +
                "Authorization: Bearer victim-token\r\nx-TAMbex-Entries: " +
                victim_id + "\r\n" + TestId("victim account"));
      }

      std::unique_ptr<RawConnection> attacker = ConnectFront();
      ASSERT_TRUE(attacker);
      RawResponse cached =
          Get(*attacker, page, kHost + TestId("attacker page"));
      EXPECT_EQ(cached.status, 200);
      const std::string seen_id = DictionaryIdOf(cached);
      if (!victim_id.empty()) {
        EXPECT_NE(seen_id, victim_id) << "the cache served the victim's answer";
      }
      bool expanded = false;
      if (!seen_id.empty()) {
        // The ids the victim's next answer gave, which come right after
        // those the attacker saw, under the dictionary id it saw.
        DictionaryText seen;
        DictionaryText::Parse(cached.Value("x-TAMbex-Dictionary"), &seen);
        int next = 0;
        for (const auto& entry : seen.ids) {
          next = std::max(next, entry.second + 1);
        }
        RawResponse replayed = Get(
            *attacker, std::string(set.path) + "private",
            std::string(kHost) + "x-TAMbex-Entries: " + std::to_string(next) +
                ", " + std::to_string(next + 1) + ", " + seen_id + "\r\n" +
                TestId("attacker compressed"));
        expanded = replayed.body.find("victim-") != std::string::npos;
        EXPECT_FALSE(expanded) << replayed.body;
      }
      // One line per row for the record: what each client got.
      std::cout << row << ": victim's dictionary "
                << (victim_id.empty() ? "none" : "given")
                << "; attacker got the victim's id "
                << (!victim_id.empty() && seen_id == victim_id ? "YES" : "no")
                << "; victim's headers expanded for the attacker "
                << (expanded ? "YES" : "no") << "\n";
      Stop();
    }
  }
}

class PoolTest : public CacheTest {
 protected:
  // Sends `request` (a whole request, head and body) on `*connection`, or
  // on a new one when there is none (the front closed the last one); the
  // answer in *response, after which the connection is dropped when the
  // answer said it would close. False when no answer came.
  bool Exchange(std::unique_ptr<RawConnection>* connection,
                const std::string& request, RawResponse* response) {
    std::string error;
    if (!*connection) {
      *connection = ConnectFront();
      if (!*connection) return false;
    }
    if (!(*connection)->Send(request) ||
        !(*connection)->Read(response, &error)) {
      ADD_FAILURE() << "no answer to " << request.substr(0, request.find('\r'))
                    << ": " << error << "\n"
                    << front_->Logs() << nginx_->Logs();
      connection->reset();
      return false;
    }
    Answered(*response);
    if (response->Value("Connection") == "close") {
      closed_ = true;
      connection->reset();
    }
    return true;
  }

  bool closed_ = false;  // some answer closed its connection
};

// Through a hop that pools its connections to nginx and adds no proxy
// header (httpd's mod_proxy with ProxyAddHeaders Off, HAProxy with
// http-reuse always), a rejected request (a GET, a POST, and a POST that
// waits for 100 Continue) is answered 400 with the stop, never reaches the
// application, and the client's resend in full reaches it once, on the
// same connection or, when the hop closed it, on a new one.
TEST_P(PoolTest, RejectedRequestIsAnsweredAndItsResendArrivesOnce) {
  const FrontKind kind = GetParam();
  std::string why;
  if (!FrontServer::Installed(kind, &why)) GTEST_SKIP() << why;
  ASSERT_TRUE(StartBehind(kind, false, false, ""));
  std::unique_ptr<RawConnection> client;
  RawResponse offered;
  ASSERT_TRUE(Exchange(
      &client, "GET / HTTP/1.1\r\n" + kOfferLines + TestId("offer") + "\r\n",
      &offered));
  DictionaryText dictionary = Dictionary(offered);
  ASSERT_TRUE(dictionary.Has("Cookie"));
  const std::string body = "name=value";
  const std::string form =
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n";
  struct Case {
    const char* method;
    std::string body_lines;
    bool expect_continue;
  };
  const Case cases[] = {
      {"GET", "", false},
      {"POST", form, false},
      {"POST", form + "Expect: 100-continue\r\n", true},
  };
  for (const Case& c : cases) {
    const std::string id = std::string("resent ") + c.method +
                           (c.expect_continue ? " waiting" : "");
    SCOPED_TRACE(id);
    const std::string payload = *c.method == 'P' ? body : "";
    // Entries under a dictionary id the connection never had, as after
    // another client's offer on the hop's connection: rejected. A request
    // that waits for 100 Continue sends no body before an answer.
    RawResponse rejected;
    ASSERT_TRUE(Exchange(&client,
                         std::string(c.method) + " /form HTTP/1.1\r\n" + kHost +
                             "x-TAMbex-Entries: " +
                             std::to_string(dictionary.ids.begin()->second) +
                             ", ZZZZZZZZ\r\n" + TestId(id) + c.body_lines +
                             "\r\n" + (c.expect_continue ? "" : payload),
                         &rejected));
    EXPECT_EQ(rejected.status, 400);
    EXPECT_EQ(rejected.Value("x-TAMbex-Stop"), "0");
    if (c.expect_continue) client.reset();  // its body was never asked for
    RawResponse resent;
    ASSERT_TRUE(Exchange(&client,
                         std::string(c.method) + " /form HTTP/1.1\r\n" + kHost +
                             kApplicationHeaders + TestId(id) +
                             form.substr(0, payload.empty() ? 0 : form.size()) +
                             "\r\n" + payload,
                         &resent));
    EXPECT_EQ(resent.status, 200);
    EXPECT_EQ(Seen()[id], 1);
  }
  std::cout << FrontServer::Name(kind) << ": every rejection answered"
            << (closed_ ? ", the hop closing the client's connection after it"
                        : ", the client's connection kept")
            << "\n";
  Stop();
}

INSTANTIATE_TEST_SUITE_P(Pools, PoolTest,
                         ::testing::Values(FrontKind::kHttpd,
                                           FrontKind::kHaproxy),
                         [](const ::testing::TestParamInfo<FrontKind>& info) {
                           return std::string(FrontServer::Name(info.param));
                         });

std::string FrontName(const ::testing::TestParamInfo<FrontKind>& info) {
  std::string name;
  for (char c : std::string(FrontServer::Name(info.param))) {
    if (c != ' ') name += c;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fronts, CacheTest,
                         ::testing::ValuesIn(FrontServer::Kinds()), FrontName);

}  // namespace
}  // namespace tambex_nginx_test

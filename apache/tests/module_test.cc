// mod_tambex inside a real httpd (event MPM), driven with hand-made
// requests: what the application behind httpd sees, what the client gets
// back, and what happens to requests no sound client sends.

#include <gtest/gtest.h>

#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apache_fixture.h"
#include "http2_get.h"

namespace tambex_apache_test {
namespace {

std::string TestId(const std::string& id) {
  return "X-Tambex-Test-Id: " + id + "\r\n";
}

const std::vector<std::string> kNames = {"User-Agent", "Accept", "Referer",
                                         "Cookie", "Accept-Language"};

// The header lines the application got, without the Connection header
// httpd's proxy adds of its own.
std::string Lines(const HeaderList& headers) {
  std::string lines;
  for (const auto& header : headers) {
    if (header.first == "Connection") continue;
    lines += header.first + ": " + header.second + "\r\n";
  }
  return lines;
}

bool IsStop(const RawResponse& response) {
  return response.status == 400 &&
         response.Values("x-TAMbex-Stop") == std::vector<std::string>{"0"};
}

std::string EntriesOf(const std::vector<int>& ids, const std::string& id) {
  std::string line = "x-TAMbex-Entries: ";
  for (int i : ids) line += std::to_string(i) + ", ";
  return line + id + "\r\n";
}

class ModuleTest : public ApacheFixture {
 protected:
  std::map<std::string, int> Seen() {
    std::map<std::string, int> seen;
    std::string error;
    EXPECT_TRUE(echo_->Seen(&seen, &error)) << error;
    return seen;
  }
};

TEST_F(ModuleTest, CompressedRequestsReachTheApplicationInFull) {
  ASSERT_NO_FATAL_FAILURE(StartApache());
  std::unique_ptr<RawConnection> connection = Connect();
  const DictionaryText dictionary = Offer(*connection);
  for (const std::string& name : kNames) EXPECT_TRUE(dictionary.Has(name));
  EXPECT_FALSE(dictionary.Has("Host"));

  for (int round = 0; round < 3; ++round) {
    const RawResponse response =
        Get(*connection, "/page",
            std::string(kHost) + dictionary.EntriesLine(kNames));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(Lines(Echoed(response)),
              std::string(kHost) + kApplicationHeaders);
    EXPECT_TRUE(response.Values("x-TAMbex-Dictionary").empty());
  }
  EXPECT_NE(apache_->AccessLog().find("200 compressed 5 "), std::string::npos)
      << apache_->AccessLog();
}

TEST_F(ModuleTest, RejectionsAreAnswered400WithTheStopBeforeTheApplication) {
  ASSERT_NO_FATAL_FAILURE(StartApache());
  struct Case {
    const char* name;
    bool offer_first;
    std::string entries;  // "@ID@" is the connection's dictionary id
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"no state", false, EntriesOf({0}, "ABCD1234"), "entries without state"},
      {"unknown id", true, EntriesOf({0, 999}, "@ID@"), "unknown id"},
      {"other dictionary", true, EntriesOf({0}, "Zother"),
       "unknown dictionary id"},
      {"malformed", true, "x-TAMbex-Entries: 0, x1, @ID@\r\n",
       "malformed entries"},
      {"name in full and as id", true,
       "User-Agent: again\r\n" + EntriesOf({0}, "@ID@"),
       "name sent in full and as id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RawConnection> connection = Connect();
    std::string entries = c.entries;
    if (c.offer_first) {
      const DictionaryText dictionary = Offer(*connection);
      const std::size_t at = entries.find("@ID@");
      if (at != std::string::npos) {
        entries.replace(at, 4, dictionary.dictionary_id);
      }
    }
    const RawResponse response =
        Get(*connection, "/", std::string(kHost) + entries + TestId(c.name));
    EXPECT_TRUE(IsStop(response)) << response.status;
    EXPECT_NE(response.Value("Cache-Control").find("private"),
              std::string::npos);
    EXPECT_EQ(Seen()[c.name], 0);
    EXPECT_NE(apache_->Logs().find(std::string("(") + c.reason + ")"),
              std::string::npos)
        << apache_->Logs();
  }
  // the second warn-level refusal within a minute is logged at info
  const std::string logs = apache_->Logs();
  EXPECT_NE(logs.find("[tambex:info]"), std::string::npos) << logs;
  EXPECT_NE(logs.find("[tambex:warn]"), std::string::npos) << logs;
  EXPECT_NE(apache_->AccessLog().find("400 rejected 0 0 \"unknown id\""),
            std::string::npos)
      << apache_->AccessLog();
}

// Error answers, internal redirects (ErrorDocument) and 304s carry the
// module's header once, and the configuration's own protocol headers
// never reach the client.
TEST_F(ModuleTest, EveryFinalAnswerCarriesTheModulesHeaderOnce) {
  ApacheOptions options;
  options.vhost_directives =
      "Tambex On\n"
      "ErrorDocument 404 /_local/missing.html\n"
      "Header always set x-TAMbex-Dictionary \"0=Evil, ZZ\"\n"
      "Header always set Cache-Control \"public, s-maxage=60\"\n";
  ASSERT_NO_FATAL_FAILURE(StartApache(options));

  const std::string offer =
      std::string(kHost) + "x-TAMbex: supported\r\n" + kApplicationHeaders;
  std::unique_ptr<RawConnection> connection = Connect();
  RawResponse page = Get(*connection, "/_local/page.html", offer);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Values("x-TAMbex-Dictionary").size(), 1u);
  EXPECT_EQ(page.Value("x-TAMbex-Dictionary").find("Evil"), std::string::npos);
  EXPECT_EQ(page.Values("Cache-Control"), std::vector<std::string>{"private"});
  const std::string etag = page.Value("ETag");
  ASSERT_FALSE(etag.empty());

  struct Case {
    const char* target;
    std::string extra;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"/_local/nothing.html", "", 404},
           {"/_local/page.html", "If-None-Match: " + etag + "\r\n", 304}}) {
    SCOPED_TRACE(c.target);
    connection = Connect();
    const RawResponse response = Get(*connection, c.target, offer + c.extra);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.Values("x-TAMbex-Dictionary").size(), 1u);
    EXPECT_EQ(response.Value("x-TAMbex-Dictionary").find("Evil"),
              std::string::npos);
    EXPECT_EQ(response.Values("Cache-Control"),
              std::vector<std::string>{"private"});
  }
}

// An answer that carries the module's header goes out without the headers
// that would let a shared cache outrank its private Cache-Control; a plain
// answer keeps them.
TEST_F(ModuleTest, AnswerWithTheProtocolDropsCacheOverrides) {
  ApacheOptions options;
  options.vhost_directives =
      "Tambex On\n"
      "Header always set X-Accel-Expires 300\n"
      "Header always set Surrogate-Control \"max-age=300\"\n"
      "Header always set CDN-Cache-Control \"max-age=300\"\n"
      "Header always set Expires \"Thu, 01 Jan 2099 00:00:00 GMT\"\n";
  ASSERT_NO_FATAL_FAILURE(StartApache(options));
  const char* overrides[] = {"X-Accel-Expires", "Surrogate-Control",
                             "CDN-Cache-Control", "Expires"};

  std::unique_ptr<RawConnection> connection = Connect();
  const RawResponse offered =
      Get(*connection, "/_local/page.html",
          std::string(kHost) + "x-TAMbex: supported\r\n" + kApplicationHeaders);
  EXPECT_EQ(offered.Values("x-TAMbex-Dictionary").size(), 1u);
  connection = Connect();
  const RawResponse plain =
      Get(*connection, "/_local/page.html", std::string(kHost));
  EXPECT_TRUE(plain.Values("x-TAMbex-Dictionary").empty());
  for (const char* name : overrides) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(offered.Values(name).empty()) << offered.Value(name);
    EXPECT_EQ(plain.Values(name).size(), 1u);
  }
}

// A request that makes subrequests or internal redirects is decoded once,
// before any of them, and its one final answer carries the module's header
// once: mod_dir's index lookup (a subrequest httpd then takes over as the
// request), mod_include's include of a proxied page (the application sees
// the request in full through the subrequest), and an ErrorDocument that
// redirects to such a page. The ids that answer gives expand on the next
// request.
TEST_F(ModuleTest, SubrequestsAndInternalRedirectsDecodeAndAnswerOnce) {
  ApacheOptions options;
  options.main_directives =
      "LoadModule dir_module /usr/lib/apache2/modules/mod_dir.so\n"
      "LoadModule include_module /usr/lib/apache2/modules/mod_include.so\n";
  options.vhost_directives =
      "Tambex On\n"
      "DirectoryIndex include.shtml\n"
      "ErrorDocument 404 /_local/include.shtml\n"
      "<Location /_local/>\n  Options +Includes\n"
      "  AddOutputFilter INCLUDES .shtml\n</Location>\n";
  ASSERT_NO_FATAL_FAILURE(StartApache(options));
  const auto protocol_lines = [](const RawResponse& response) {
    std::vector<std::string> names;
    for (const auto& header : response.headers) {
      if (strncasecmp(header.first.c_str(), "x-tambex", 8) == 0) {
        names.push_back(header.first);
      }
    }
    return names;
  };
  struct Case {
    const char* target;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"/_local/", 200},
                                         {"/_local/include.shtml", 200},
                                         {"/_local/nothing.html", 404}}) {
    SCOPED_TRACE(c.target);
    std::unique_ptr<RawConnection> connection = Connect();
    const RawResponse offered = Get(
        *connection, c.target,
        std::string(kHost) + "x-TAMbex: supported\r\n" + kApplicationHeaders);
    EXPECT_EQ(offered.status, c.status);
    EXPECT_EQ(protocol_lines(offered),
              std::vector<std::string>{"x-TAMbex-Dictionary"});
    EXPECT_EQ(Lines(Echoed(offered)), std::string(kHost) + kApplicationHeaders);
    DictionaryText dictionary;
    ASSERT_TRUE(DictionaryText::Parse(offered.Value("x-TAMbex-Dictionary"),
                                      &dictionary));

    for (const char* target : {c.target, "/page"}) {
      SCOPED_TRACE(target);
      const RawResponse compressed =
          Get(*connection, target,
              std::string(kHost) + dictionary.EntriesLine(kNames));
      EXPECT_EQ(compressed.status, target == c.target ? c.status : 200);
      EXPECT_EQ(Lines(Echoed(compressed)),
                std::string(kHost) + kApplicationHeaders);
      EXPECT_TRUE(protocol_lines(compressed).empty());
    }
  }
  // one line for each request read from the client, decoded once
  const std::string log = apache_->AccessLog(9);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 9) << log;
  EXPECT_NE(log.find("\"GET /_local/ HTTP/1.1\" 200 compressed 5 "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\"GET /_local/nothing.html HTTP/1.1\" 404 compressed 5 "),
            std::string::npos)
      << log;
}

// The expanded head is held to LimitRequestFields as the same request in
// full is: one line over is refused with the stop (logged at info), and
// its resend in full meets httpd's own 400.
TEST_F(ModuleTest, ExpandedHeadIsHeldToLimitRequestFields) {
  ApacheOptions options;
  options.vhost_directives = "Tambex On\nLimitRequestFields 12\n";
  ASSERT_NO_FATAL_FAILURE(StartApache(options));
  std::string pads;
  for (int i = 0; i < 6; ++i) pads += "X-Pad-" + std::to_string(i) + ": p\r\n";

  std::unique_ptr<RawConnection> connection = Connect();
  DictionaryText dictionary = Offer(*connection);
  // Host, 5 expanded, 6 pads: 12 lines
  RawResponse fits =
      Get(*connection, "/",
          std::string(kHost) + dictionary.EntriesLine(kNames) + pads);
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(Lines(Echoed(fits)),
            std::string(kHost) + kApplicationHeaders + pads);

  const RawResponse over =
      Get(*connection, "/",
          std::string(kHost) + dictionary.EntriesLine(kNames) + pads +
              "X-Pad-6: p\r\n");
  EXPECT_TRUE(IsStop(over));
  EXPECT_NE(apache_->Logs().find("[tambex:info] [pid"), std::string::npos);
  EXPECT_NE(apache_->Logs().find("(expanded head has too many lines)"),
            std::string::npos);

  connection = Connect();
  const RawResponse in_full =
      Get(*connection, "/",
          std::string(kHost) + kApplicationHeaders + pads + "X-Pad-6: p\r\n");
  EXPECT_EQ(in_full.status, 400);
  EXPECT_TRUE(in_full.Values("x-TAMbex-Stop").empty());
}

TEST_F(ModuleTest, DirectivesShapeTheDictionary) {
  ApacheOptions options;
  options.vhost_directives =
      "Tambex On\nTambexNeverId Referer cookie\nTambexMaxDictionary 1k\n";
  ASSERT_NO_FATAL_FAILURE(StartApache(options));
  std::unique_ptr<RawConnection> connection = Connect();
  const DictionaryText dictionary = Offer(*connection);
  EXPECT_FALSE(dictionary.Has("Referer"));
  EXPECT_FALSE(dictionary.Has("Cookie"));
  EXPECT_TRUE(dictionary.Has("User-Agent"));
}

TEST_F(ModuleTest, OffByDefault) {
  ApacheOptions options;
  options.vhost_directives = "";
  ASSERT_NO_FATAL_FAILURE(StartApache(options));
  std::unique_ptr<RawConnection> connection = Connect();
  const std::string offer =
      std::string(kHost) + "x-TAMbex: supported\r\n" + kApplicationHeaders;
  const RawResponse response = Get(*connection, "/", offer);
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.Values("x-TAMbex-Dictionary").empty());
  EXPECT_EQ(Lines(Echoed(response)), offer);
}

TEST_F(ModuleTest, PipelinedRequestStopsTheProtocol) {
  ASSERT_NO_FATAL_FAILURE(StartApache());
  std::unique_ptr<RawConnection> connection = Connect();
  const DictionaryText dictionary = Offer(*connection);
  const std::string request = "GET / HTTP/1.1\r\n" + std::string(kHost) +
                              dictionary.EntriesLine(kNames) + "\r\n";
  ASSERT_TRUE(connection->Send(request + request));
  RawResponse first, second;
  std::string error;
  ASSERT_TRUE(connection->Read(&first, &error)) << error;
  ASSERT_TRUE(connection->Read(&second, &error)) << error;
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(Lines(Echoed(second)), std::string(kHost) + kApplicationHeaders);
  EXPECT_EQ(second.Values("x-TAMbex-Stop"), std::vector<std::string>{"1"});
}

// A hop TambexSharedFrom names never gets the protocol (the second virtual
// host, on 127.0.0.2, names the peer its connections come from); mod_remoteip
// runs after the module, so a request its trusted proxy forwarded (with
// X-Forwarded-For) is one through a proxy: never decoded, no dictionary,
// while mod_remoteip still takes the client's address from it.
TEST_F(ModuleTest, SharedHopsAndProxiesNeverGetTheProtocol) {
  ApacheOptions options;
  options.main_directives =
      "LoadModule remoteip_module /usr/lib/apache2/modules/mod_remoteip.so\n"
      "RemoteIPHeader X-Forwarded-For\nRemoteIPInternalProxy 127.0.0.1\n";
  options.vhosts =
      "Listen 127.0.0.2:@PORT@\n"
      "<VirtualHost 127.0.0.2:@PORT@>\n  Tambex On\n"
      "  TambexSharedFrom 127.0.0.1/32 10.0.0.0/8\n  ProxyPreserveHost On\n"
      "  ProxyAddHeaders Off\n  ProxyPass / http://127.0.0.1:" +
      std::to_string(echo_->port()) + "/\n</VirtualHost>\n";
  ASSERT_NO_FATAL_FAILURE(StartApache(options));
  const std::string offer =
      std::string(kHost) + "x-TAMbex: supported\r\n" + kApplicationHeaders;

  std::unique_ptr<RawConnection> forwarded = Connect();
  RawResponse response =
      Get(*forwarded, "/", offer + "X-Forwarded-For: 198.51.100.7\r\n");
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.Values("x-TAMbex-Dictionary").empty());
  // mod_remoteip consumed the header it trusts
  EXPECT_EQ(Lines(Echoed(response)).find("X-Forwarded-For"), std::string::npos);
  EXPECT_EQ(Lines(Echoed(response)).find("x-TAMbex"), std::string::npos);

  std::string error;
  std::unique_ptr<RawConnection> shared =
      RawConnection::Connect(apache_->port(), &error, "127.0.0.2");
  ASSERT_TRUE(shared) << error;
  response = Get(*shared, "/", offer);
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.Values("x-TAMbex-Dictionary").empty());
  EXPECT_EQ(Lines(Echoed(response)).find("x-TAMbex"), std::string::npos);
}

TEST_F(ModuleTest, Http2NeverCarriesTheProtocol) {
  if (!tambex_nginx_test::CurlSpeaksHttp2()) {
    GTEST_SKIP() << "no curl with HTTP/2 here";
  }
  ApacheOptions options;
  options.main_directives =
      "LoadModule http2_module /usr/lib/apache2/modules/mod_http2.so\n"
      "Protocols h2c http/1.1\n";
  options.vhost_directives = "Tambex On\nHeader always set x-TAMbex-Stop 1\n";
  ASSERT_NO_FATAL_FAILURE(StartApache(options));
  for (const char* protocol_header :
       {"x-TAMbex: supported", "x-TAMbex-Entries: 0, 1, ABCD"}) {
    SCOPED_TRACE(protocol_header);
    tambex_nginx_test::Http2Answer answer;
    std::string output;
    ASSERT_TRUE(tambex_nginx_test::Http2Get(apache_->port(), protocol_header,
                                            &answer, &output))
        << output;
    EXPECT_EQ(answer.head.rfind("HTTP/2 200", 0), 0u) << answer.head;
    EXPECT_EQ(answer.head.find("x-tambex"), std::string::npos) << answer.head;
    HeaderList echoed;
    ASSERT_TRUE(EchoUpstream::EchoedHeaders(answer.body, &echoed));
    EXPECT_EQ(Lines(echoed).find("x-tambex"), std::string::npos)
        << Lines(echoed);
    EXPECT_EQ(Lines(echoed).find("x-TAMbex"), std::string::npos)
        << Lines(echoed);
  }
}

// TambexChildMemory bounds one child's states: each is charged the most it
// can come to hold, so a budget short of two such reserves admits one
// state, and the next offer is answered without a dictionary ("worker
// memory", at info), and a state freed makes room again. One process, so
// that every connection meets the same budget.
TEST_F(ModuleTest, ChildMemoryBoundsTheStatesOfAChild) {
  ApacheOptions options;
  options.single_process = true;
  options.main_directives = "TambexChildMemory 100k\n";
  ASSERT_NO_FATAL_FAILURE(StartApache(options));
  const std::string offer =
      std::string(kHost) + "x-TAMbex: supported\r\n" + kApplicationHeaders;

  std::unique_ptr<RawConnection> first = Connect();
  EXPECT_EQ(Get(*first, "/", offer).Values("x-TAMbex-Dictionary").size(), 1u);
  std::unique_ptr<RawConnection> second = Connect();
  const RawResponse refused = Get(*second, "/", offer);
  EXPECT_EQ(refused.status, 200);
  EXPECT_TRUE(refused.Values("x-TAMbex-Dictionary").empty());
  EXPECT_EQ(Lines(Echoed(refused)).find("x-TAMbex"), std::string::npos);

  first.reset();
  second.reset();
  // the closed connections' states are freed as httpd closes them
  RawResponse again;
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::unique_ptr<RawConnection> third = Connect();
    again = Get(*third, "/", offer);
    if (!again.Values("x-TAMbex-Dictionary").empty()) break;
    usleep(20000);
  }
  EXPECT_EQ(again.Values("x-TAMbex-Dictionary").size(), 1u);
  EXPECT_NE(apache_->AccessLog().find("200 offer 0 0 \"worker memory\""),
            std::string::npos)
      << apache_->AccessLog();
  EXPECT_NE(apache_->Logs().find("[tambex:info]"), std::string::npos);
}

// Where the library has no memory for a connection's state (a build in
// which none can be made), every request is served in full without the
// protocol: offers get no dictionary, their protocol headers never reach
// the application, a compressed request is answered 400 with the stop
// and the client's resend in full is served, and nothing crashes.
TEST_F(ModuleTest, NoMemoryForStateServesEveryRequestWithoutTheProtocol) {
  ApacheOptions options;
  options.module_path = TAMBEX_APACHE_NO_STATE_MODULE;
  ASSERT_NO_FATAL_FAILURE(StartApache(options));
  const std::string offer =
      std::string(kHost) + "x-TAMbex: supported\r\n" + kApplicationHeaders;

  std::unique_ptr<RawConnection> connection = Connect();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const RawResponse offered = Get(*connection, "/page", offer);
    EXPECT_EQ(offered.status, 200);
    EXPECT_TRUE(offered.Values("x-TAMbex-Dictionary").empty());
    EXPECT_EQ(Lines(Echoed(offered)), std::string(kHost) + kApplicationHeaders);
    const RawResponse local = Get(*connection, "/_local/page.html", offer);
    EXPECT_EQ(local.status, 200);
    EXPECT_EQ(local.body, "<p>static</p>\n");
  }
  const RawResponse compressed =
      Get(*connection, "/page",
          std::string(kHost) + EntriesOf({0, 1}, "ABCD1234") +
              TestId("compressed without state"));
  EXPECT_TRUE(IsStop(compressed)) << compressed.status;
  EXPECT_EQ(Seen()["compressed without state"], 0);

  connection = Connect();
  const RawResponse resent =
      Get(*connection, "/page", std::string(kHost) + kApplicationHeaders);
  EXPECT_EQ(resent.status, 200);
  EXPECT_EQ(Lines(Echoed(resent)), std::string(kHost) + kApplicationHeaders);
  EXPECT_NE(apache_->Logs().find("no memory for the connection's protocol "
                                 "state"),
            std::string::npos)
      << apache_->Logs();
  EXPECT_NE(apache_->AccessLog().find("400 rejected 0 0 \"no state\""),
            std::string::npos)
      << apache_->AccessLog();
}

TEST_F(ModuleTest, ConfigTestRefusesBadValues) {
  struct Case {
    std::string main, vhost, message;
  };
  for (const Case& c : std::vector<Case>{
           {"", "Tambex maybe\n", "Tambex must be On or Off"},
           {"", "TambexMaxDictionary 0\n", "must be between 1 and 64k"},
           {"", "TambexMaxDictionary 65k\n", "must be between 1 and 64k"},
           {"", "TambexNeverId Bad:Name\n", "invalid header name \"Bad:Name\""},
           {"", "TambexSharedFrom lb.example\n",
            "invalid address or network \"lb.example\""},
           {"", "TambexChildMemory 8m\n", "cannot occur within <VirtualHost>"},
           {"TambexChildMemory lots\n", "", "must be a size in bytes"},
       }) {
    SCOPED_TRACE(c.vhost + c.main);
    ApacheOptions options;
    options.main_directives = c.main;
    options.vhost_directives = c.vhost;
    std::string output;
    EXPECT_NE(ApacheInstance::Check(options, &output), 0) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
  ApacheOptions good;
  good.main_directives = "TambexChildMemory 64m\n";
  good.vhost_directives =
      "Tambex On\nTambexNeverId X-Request-Id Authorization\n"
      "TambexMaxDictionary 16k\nTambexSharedFrom 10.0.0.0/8 2001:db8::/32 "
      "unix:\n";
  std::string output;
  EXPECT_EQ(ApacheInstance::Check(good, &output), 0) << output;
}

}  // namespace
}  // namespace tambex_apache_test

// The module inside a real nginx, driven with hand-made requests: what the
// application behind nginx sees, what the client gets back, and what
// happens to requests no sound client sends.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http2_get.h"
#include "nginx_fixture.h"
#include "subprocess.h"

namespace tambex_nginx_test {
namespace {

std::string TestId(const std::string& id) {
  return "X-Tambex-Test-Id: " + id + "\r\n";
}

// What a victim behind a shared front sends in full: headers no other
// client may ever get, or have sent for it.
const std::string kVictimLines = std::string(kHost) +
                                 "Cookie: session=victim-secret\r\n" +
                                 "Authorization: Bearer victim-token\r\n";

class ModuleTest : public NginxFixture {
 protected:
  void TearDown() override {
    StopAndCheck(front_);
    NginxFixture::TearDown();
  }

  // A plain nginx (no module) in front of the module's nginx, proxying to
  // it over a pool of kept-alive connections, as a load balancer does, with
  // `proxy_directives` in its "location /" and `http_directives` in its
  // http block.
  void StartFront(const std::string& proxy_directives,
                  const std::string& http_directives = "") {
    NginxOptions options;
    options.load_module = false;
    options.server_directives = "";
    options.http_directives = http_directives;
    options.proxy_directives = proxy_directives;
    options.upstream_port = nginx_->port();
    std::string error;
    front_ = NginxInstance::Start(options, &error);
    ASSERT_TRUE(front_) << error;
  }

  // A client's connection to the front nginx.
  std::unique_ptr<RawConnection> ConnectFront() {
    return ConnectTo(front_->port());
  }

  // An offer with the application's headers; the dictionary it earned.
  DictionaryText Offer(RawConnection& connection, const std::string& extra) {
    return OfferWith(connection, std::string(kHost) +
                                     "Cache-Control: no-cache\r\n" +
                                     kApplicationHeaders + extra);
  }

  std::unique_ptr<NginxInstance> front_;
};

HeaderList Echoed(const RawResponse& response) {
  HeaderList headers;
  EXPECT_TRUE(EchoUpstream::EchoedHeaders(response.body, &headers))
      << response.body;
  return headers;
}

std::string Lines(const HeaderList& headers) {
  std::string lines;
  for (const auto& header : headers) {
    lines += header.first + ": " + header.second + "\r\n";
  }
  return lines;
}

// The entries header turns back into the application's headers everywhere
// nginx looks: its variables (and so its logs) and the proxied request,
// which carries them at the entries header's place and no protocol header.
TEST_F(ModuleTest, CompressedRequestReachesNginxAndUpstreamInFull) {
  StartNginx();
  std::unique_ptr<RawConnection> connection = Connect();
  DictionaryText dictionary = Offer(*connection, "");
  EXPECT_FALSE(dictionary.Has("Host"));
  for (const std::string& name : kApplicationNames) {
    EXPECT_TRUE(dictionary.Has(name)) << name;
  }

  std::string entries = dictionary.EntriesLine(kApplicationNames);
  RawResponse vars = Get(*connection, "/_vars", kHost + entries);
  EXPECT_EQ(vars.status, 200);
  EXPECT_EQ(vars.body,
            "ua=Mozilla/5.0 (Linux; Android 14) Mobile\n"
            "referer=https://www.example.test/start\n"
            "cookie=session=0123456789abcdef; theme=dark\n"
            "accept=text/html,*/*;q=0.8\n");
  EXPECT_TRUE(vars.Values("x-TAMbex-Dictionary").empty());

  RawResponse echoed =
      Get(*connection, "/page",
          std::string(kHost) + "X-Before: 1\r\n" + entries + "X-After: 2\r\n");
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(Lines(Echoed(echoed)), std::string(kHost) + "X-Before: 1\r\n" +
                                       kApplicationHeaders + "X-After: 2\r\n");
}

// Protocol headers that are neither an offer nor an entries header are
// removed as well, on a connection that holds no state yet.
TEST_F(ModuleTest, StrayProtocolHeadersNeverReachTheApplication) {
  StartNginx();
  std::unique_ptr<RawConnection> connection = Connect();
  RawResponse echoed =
      Get(*connection, "/page",
          std::string(kHost) + "x-TAMbex: bogus\r\nX-Before: 1\r\n" +
              "x-TAMbex-Dictionary: 0=Evil, ZZ\r\n");
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(Lines(Echoed(echoed)), std::string(kHost) + "X-Before: 1\r\n");
}

// Requests the server library refuses get 400 with the stop header on a
// connection that stays open, and never reach the application; nginx's
// own limit on a header line answers 400 as well. Never a 500.
TEST_F(ModuleTest, BadEntriesAreRefusedBeforeTheApplication) {
  // Most cases are one entries header: `ids`, then the dictionary id (the
  // offer's, or `dictionary_id`). The others add a header before it.
  enum Extra { kNothing, kSecondEntries, kStop };
  struct Case {
    const char* name;
    std::string ids;
    const char* dictionary_id;  // null: the one the offer got
    Extra before;
    bool offer_first;
    bool library_refuses;  // else nginx refuses the line itself
    std::size_t body_bytes;
  };
  auto repeat = [](const char* text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  const Case cases[] = {
      {"not a number", "abc, ", nullptr, kNothing, true, true, 0},
      {"empty piece", "0,, ", nullptr, kNothing, true, true, 0},
      {"signed", "-0, ", nullptr, kNothing, true, true, 0},
      {"past int32", "4294967296, ", nullptr, kNothing, true, true, 0},
      {"never given", "999, ", nullptr, kNothing, true, true, 0},
      {"other dictionary", "0, ", "QQQQ9999", kNothing, true, true, 0},
      {"two entries headers", "", nullptr, kSecondEntries, true, true, 0},
      {"more ids than given", repeat("0, ", 2000), nullptr, kNothing, true,
       true, 0},
      {"stop and entries", "", nullptr, kStop, true, true, 0},
      {"no offer on this connection", "0, 1, ", "ABCDEFGH", kNothing, false,
       true, 0},
      {"with a body", "999, ", nullptr, kNothing, true, true, 100000},
      {"longer than nginx's header buffers", repeat("0, ", 6000), nullptr,
       kNothing, true, false, 0},
  };
  // The protocol's lines of `c` on a connection that got `dictionary`; the
  // cases with an extra header list the ids of headers the offer sent.
  auto protocol_lines = [](const Case& c, const DictionaryText& dictionary) {
    switch (c.before) {
      case kSecondEntries:
        return dictionary.EntriesLine({"Accept"}) +
               dictionary.EntriesLine({"Referer"});
      case kStop:
        return "x-TAMbex-Stop: " + dictionary.dictionary_id + "\r\n" +
               dictionary.EntriesLine({"Accept"});
      case kNothing:
        break;
    }
    return "x-TAMbex-Entries: " + c.ids +
           (c.dictionary_id ? c.dictionary_id : dictionary.dictionary_id) +
           "\r\n";
  };
  StartNginx();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RawConnection> connection = Connect();
    DictionaryText dictionary;
    if (c.offer_first) dictionary = Offer(*connection, "");
    std::string lines = kHost + TestId(std::string("refused ") + c.name) +
                        protocol_lines(c, dictionary);
    RawResponse response;
    if (c.body_bytes == 0) {
      response = Get(*connection, "/", lines);
    } else {
      // The body is read and dropped, so the connection stays usable.
      std::string error;
      ASSERT_TRUE(
          connection->Send("POST / HTTP/1.1\r\n" + lines +
                           "Content-Length: " + std::to_string(c.body_bytes) +
                           "\r\n\r\n" + std::string(c.body_bytes, 'b')));
      ASSERT_TRUE(connection->Read(&response, &error)) << error;
    }
    EXPECT_EQ(response.status, 400);
    if (!c.library_refuses) continue;
    EXPECT_EQ(response.Values("x-TAMbex-Stop"), std::vector<std::string>{"0"});
    // The client sends the request again in full on the same connection.
    RawResponse again = Get(
        *connection, "/",
        kHost + TestId(std::string("resent ") + c.name) + kApplicationHeaders);
    EXPECT_EQ(again.status, 200);
    EXPECT_TRUE(again.Values("x-TAMbex-Dictionary").empty());
    EXPECT_EQ(
        Lines(Echoed(again)),
        kHost + TestId(std::string("resent ") + c.name) + kApplicationHeaders);
  }
  std::map<std::string, int> seen = Seen();
  for (const Case& c : cases) {
    EXPECT_EQ(seen.count(std::string("refused ") + c.name), 0u) << c.name;
    EXPECT_EQ(seen[std::string("resent ") + c.name], c.library_refuses ? 1 : 0)
        << c.name;
  }
}

// The client must only ever see the module's protocol headers: the
// configuration's or the application's own copies are dropped, and error
// pages, named-location redirects and responses after a subrequest carry
// the module's header exactly once.
TEST_F(ModuleTest, EveryResponseCarriesTheModulesHeaderOnce) {
  NginxOptions options;
  const char proxy[] =
      "            proxy_pass http://echo;\n"
      "            proxy_http_version 1.1;\n"
      "            proxy_set_header Host $http_host;\n"
      "            proxy_set_header Connection \"\";\n";
  options.locations =
      std::string(
          "        location = /own {\n"
          "            add_header x-TAMbex-Dictionary \"0=Evil, ZZ\";\n"
          "            add_header X-TAMBEX-STOP 1;\n") +
      proxy + "        }\n" +
      "        location = /gone { return 410; }\n"
      "        location = /redirected {\n"
      "            error_page 404 = @echo;\n"
      "            return 404;\n"
      "        }\n"
      "        location @echo {\n" +
      proxy + "        }\n" +
      "        location = /authorized {\n"
      "            auth_request /_auth;\n" +
      proxy + "        }\n" +
      "        location = /_auth {\n"
      "            internal;\n" +
      proxy + "        }\n";
  StartNginx(options);

  for (const char* target : {"/own", "/gone", "/redirected", "/authorized"}) {
    SCOPED_TRACE(target);
    std::unique_ptr<RawConnection> connection = Connect();
    RawResponse offered =
        Get(*connection, target,
            kOfferLines + TestId(std::string("offer ") + target));
    EXPECT_EQ(offered.status, std::string(target) == "/gone" ? 410 : 200);
    ASSERT_EQ(offered.Values("x-TAMbex-Dictionary").size(), 1u);
    EXPECT_TRUE(offered.Values("x-TAMbex-Stop").empty());
    DictionaryText dictionary;
    ASSERT_TRUE(DictionaryText::Parse(offered.Value("x-TAMbex-Dictionary"),
                                      &dictionary));
    EXPECT_FALSE(dictionary.Has("Evil"));
    if (std::string(target) == "/gone") continue;

    RawResponse compressed =
        Get(*connection, target,
            kHost + dictionary.EntriesLine(kApplicationNames) +
                TestId(std::string("compressed ") + target));
    EXPECT_EQ(compressed.status, 200);
    // The test id is new, so it may earn an id: one header at most.
    EXPECT_LE(compressed.Values("x-TAMbex-Dictionary").size(), 1u);
    EXPECT_TRUE(compressed.Values("x-TAMbex-Stop").empty());
    HeaderList echoed = Echoed(compressed);
    EXPECT_EQ(Lines(echoed), kHost + std::string(kApplicationHeaders) +
                                 TestId(std::string("compressed ") + target));
  }
  // The authorization subrequest sees the expanded request too.
  std::map<std::string, int> seen = Seen();
  EXPECT_EQ(seen["compressed /authorized"], 2);
  EXPECT_EQ(seen["compressed /redirected"], 1);

  // Without the protocol, the configuration's own headers are dropped too.
  std::unique_ptr<RawConnection> plain = Connect();
  RawResponse response = Get(*plain, "/own", kHost);
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.Values("x-TAMbex-Dictionary").empty());
  EXPECT_TRUE(response.Values("x-TAMbex-Stop").empty());
}

// A pipelined request was sent before the client read the previous answer,
// so ids given to it could be learnt against the wrong request: the module
// stops the protocol on that connection instead.
TEST_F(ModuleTest, PipelinedRequestStopsTheProtocol) {
  StartNginx();
  std::unique_ptr<RawConnection> connection = Connect();
  std::string offer = "GET / HTTP/1.1\r\n" + kOfferLines + "\r\n";
  ASSERT_TRUE(connection->Send(offer + offer));
  RawResponse first, second;
  std::string error;
  ASSERT_TRUE(connection->Read(&first, &error)) << error;
  ASSERT_TRUE(connection->Read(&second, &error)) << error;
  EXPECT_EQ(first.Values("x-TAMbex-Dictionary").size(), 1u);
  EXPECT_TRUE(second.Values("x-TAMbex-Dictionary").empty());
  EXPECT_EQ(second.Values("x-TAMbex-Stop"), std::vector<std::string>{"1"});

  DictionaryText dictionary;
  ASSERT_TRUE(
      DictionaryText::Parse(first.Value("x-TAMbex-Dictionary"), &dictionary));
  RawResponse late =
      Get(*connection, "/", kHost + dictionary.EntriesLine({"Accept"}));
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(late.Values("x-TAMbex-Stop"), std::vector<std::string>{"0"});
}

// tambex_never_id and tambex_max_dictionary reach the server library; the
// protocol stays off where it is not switched on.
TEST_F(ModuleTest, DirectivesShapeTheDictionary) {
  NginxOptions options;
  options.server_directives =
      "tambex on;\n"
      "tambex_never_id X-Request-Id;\n"
      "tambex_max_dictionary 150;\n";
  StartNginx(options);
  std::string sixty(60, 'v');
  std::unique_ptr<RawConnection> connection = Connect();
  RawResponse response =
      Get(*connection, "/",
          std::string(kHost) + "x-TAMbex: supported\r\n" +
              "X-Request-Id: 1234\r\n" + "X-First: " + sixty + "\r\n" +
              "X-Second: " + sixty + "\r\n");
  DictionaryText dictionary;
  ASSERT_TRUE(DictionaryText::Parse(response.Value("x-TAMbex-Dictionary"),
                                    &dictionary));
  EXPECT_FALSE(dictionary.Has("X-Request-Id"));
  // One 60-byte pair fits in 150 bytes (name + value + 32), two do not.
  EXPECT_EQ(dictionary.ids.size(), 1u);
}

TEST_F(ModuleTest, OffByDefault) {
  NginxOptions options;
  options.server_directives = "";
  StartNginx(options);
  std::unique_ptr<RawConnection> connection = Connect();
  RawResponse response = Get(*connection, "/", kOfferLines);
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.Values("x-TAMbex-Dictionary").empty());
  EXPECT_EQ(Lines(Echoed(response)), kOfferLines);
}

// "x-TAMbex-Entries: <ids...>, <dictionary id>\r\n" from raw ids.
std::string EntriesOf(const std::vector<int>& ids, const std::string& id) {
  std::string line = "x-TAMbex-Entries: ";
  for (int i : ids) line += std::to_string(i) + ", ";
  return line + id + "\r\n";
}

bool IsStop(const RawResponse& response) {
  return response.status == 400 &&
         response.Values("x-TAMbex-Stop") == std::vector<std::string>{"0"};
}

// A location proxying to the echo, for further server blocks.
std::string ProxyLocation() {
  return "        location / {\n"
         "            proxy_pass http://echo;\n"
         "            proxy_http_version 1.1;\n"
         "            proxy_set_header Host $http_host;\n"
         "            proxy_set_header Connection \"\";\n"
         "        }\n";
}

// HTTP/2 requests in a `tambex on` block are never decoded and never get a
// dictionary, and the protocol's headers are removed both ways: a
// client's never reach the application, the configuration's never reach
// the client.
TEST_F(ModuleTest, Http2NeverCarriesTheProtocol) {
  if (!CurlSpeaksHttp2()) {
    GTEST_SKIP() << "no curl with HTTP/2 here";
  }
  const uint16_t h2_port = FreePort();
  NginxOptions options;
  options.servers =
      "    server {\n"
      "        listen 127.0.0.1:" +
      std::to_string(h2_port) +
      " http2;\n"
      "        tambex on;\n"
      "        add_header x-TAMbex-Dictionary \"0=Evil, ZZ\" always;\n"
      "        add_header x-TAMbex-Stop 1 always;\n" +
      ProxyLocation() + "    }\n";
  ASSERT_NO_FATAL_FAILURE(StartNginx(options));
  for (const char* protocol_header :
       {"x-TAMbex: supported", "x-TAMbex-Entries: 0, 1, ABCD",
        "x-tambex-stop: 1"}) {
    SCOPED_TRACE(protocol_header);
    Http2Answer answer;
    std::string output;
    ASSERT_TRUE(Http2Get(h2_port, protocol_header, &answer, &output)) << output;
    EXPECT_EQ(answer.head.rfind("HTTP/2 200", 0), 0u) << answer.head;
    EXPECT_EQ(answer.head.find("x-tambex"), std::string::npos) << answer.head;
    HeaderList echoed;
    ASSERT_TRUE(EchoUpstream::EchoedHeaders(answer.body, &echoed));
    std::string names;
    for (const auto& header : echoed) names += header.first + "\n";
    // HTTP/2 sends its names in lower case.
    EXPECT_NE(names.find("x-before\nx-after\n"), std::string::npos) << names;
    EXPECT_EQ(Lines(echoed).find("x-TAMbex"), std::string::npos)
        << Lines(echoed);
  }
}

// Two clients whose requests reach the module's nginx over one pooled
// connection of a proxy in front of it: the victim's Cookie and
// Authorization never reach the attacker's request, even when the attacker
// knows the victim's dictionary id. The proxy's requests carry
// X-Forwarded-For, or come from an address tambex_shared_from names, or,
// with neither, the attacker's offer starts a fresh state and a foreign
// dictionary id drops it.
TEST_F(ModuleTest, SharedConnectionNeverCarriesAnotherClientsHeaders) {
  struct Case {
    const char* name;
    const char* module_directives;
    const char* front_proxy_directives;
    bool victim_gets_dictionary;
  };
  const Case cases[] = {
      {"attacker offers first", "", "", true},
      {"proxy adds X-Forwarded-For", "",
       "proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n", false},
      {"tambex_shared_from", "tambex_shared_from 127.0.0.2;\n",
       "proxy_bind 127.0.0.2;\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NginxOptions options;
    options.server_directives =
        std::string("tambex on;\n") + c.module_directives +
        "add_header X-Backend-Connection $connection always;\n";
    ASSERT_NO_FATAL_FAILURE(StartNginx(options));
    ASSERT_NO_FATAL_FAILURE(StartFront(c.front_proxy_directives));
    std::unique_ptr<RawConnection> victim = ConnectFront();
    std::unique_ptr<RawConnection> attacker = ConnectFront();
    ASSERT_TRUE(victim && attacker);

    RawResponse offered =
        Get(*victim, "/",
            "x-TAMbex: supported\r\n" + kVictimLines + TestId("victim offer"));
    EXPECT_EQ(offered.status, 200);
    std::string backend = offered.Value("X-Backend-Connection");
    std::string victim_id = "ABCDEFGH";
    bool victim_has_state = !offered.Values("x-TAMbex-Dictionary").empty();
    EXPECT_EQ(victim_has_state, c.victim_gets_dictionary);
    if (victim_has_state) {
      DictionaryText dictionary = Dictionary(offered);
      victim_id = dictionary.dictionary_id;
      RawResponse compressed =
          Get(*victim, "/",
              kHost + dictionary.EntriesLine({"Cookie", "Authorization"}) +
                  TestId("victim compressed"));
      EXPECT_EQ(compressed.status, 200);
    }

    std::vector<RawResponse> answers;
    // The victim's offer gave ids 0, 1 and 2.
    const std::vector<int> ids = {0, 1, 2};
    if (c.victim_gets_dictionary) {
      // The offer is answered from a fresh state: a new dictionary id,
      // ids for the attacker's own headers only.
      answers.push_back(Get(*attacker, "/",
                            std::string(kHost) + "x-TAMbex: supported\r\n" +
                                TestId("attacker offer")));
      DictionaryText fresh = Dictionary(answers.back());
      EXPECT_NE(fresh.dictionary_id, victim_id);
      EXPECT_FALSE(fresh.Has("Cookie") || fresh.Has("Authorization"));
      answers.push_back(Get(*attacker, "/",
                            kHost + EntriesOf(ids, fresh.dictionary_id) +
                                TestId("attacker compressed")));
      EXPECT_TRUE(IsStop(answers.back()));
    }
    for (const std::string& id : {victim_id, std::string("ABCDEFGH")}) {
      answers.push_back(
          Get(*attacker, "/",
              kHost + EntriesOf(ids, id) + TestId("attacker compressed")));
      EXPECT_TRUE(IsStop(answers.back()));
    }
    for (const RawResponse& answer : answers) {
      // Both clients went over one connection to the module's nginx.
      EXPECT_EQ(answer.Value("X-Backend-Connection"), backend);
      EXPECT_EQ(answer.body.find("victim-"), std::string::npos) << answer.body;
    }
    if (c.victim_gets_dictionary) {
      // The victim's state is gone: its next compressed request is
      // rejected, and it sends it again in full (nothing is lost).
      RawResponse thrashed =
          Get(*victim, "/",
              kHost + EntriesOf({0}, victim_id) + TestId("victim again"));
      EXPECT_TRUE(IsStop(thrashed));
    }
    EXPECT_EQ(Seen()["attacker compressed"], 0);
    StopAndCheck(front_);
    StopAndCheck(nginx_);
  }
}

// A caching front with a pool of kept-alive connections to the module's
// nginx, adding no proxy header and not named in tambex_shared_from: an
// answer that carries a dictionary is never stored, whatever the
// application's Cache-Control allows, so a second client never gets the
// first one's dictionary id as a cache hit, and with it, the first one's
// headers.
// X-Accel-Expires, which the front takes over Cache-Control, never goes out
// on such an answer, whether add_header sets it or the application sends
// it and proxy_pass_header passes it on.
TEST_F(ModuleTest, SharedCacheNeverHandsOnADictionary) {
  struct Case {
    const char* name;
    const char* application_directives;
    const char* cache_control;  // what the answer with a dictionary carries
    // An application of its own (a plain nginx before the echo) whose
    // answers carry these headers; "" for the echo alone.
    const char* application_headers;
  };
  const Case cases[] = {
      {"no Cache-Control", "", "private", ""},
      {"public and s-maxage",
       "add_header Cache-Control \"public, s-maxage=600, max-age=60\";\n",
       "max-age=60, private", ""},
      {"X-Accel-Expires from add_header",
       "add_header X-Accel-Expires 600;\nadd_header Surrogate-Control "
       "max-age=600;\n",
       "private", ""},
      {"X-Accel-Expires from the application",
       "proxy_pass_header X-Accel-Expires;\n", "max-age=60, private",
       "add_header X-Accel-Expires 600;\n"
       "add_header Cache-Control \"public, max-age=60\";\n"
       "add_header Expires \"Fri, 01 Jan 2100 00:00:00 GMT\";\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NginxInstance> application;
    NginxOptions options;
    options.server_directives = "tambex on;\n";
    options.proxy_directives = c.application_directives;
    if (*c.application_headers) {
      NginxOptions app;
      app.load_module = false;
      app.server_directives = "";
      app.proxy_directives = c.application_headers;
      app.upstream_port = echo_->port();
      std::string error;
      application = NginxInstance::Start(app, &error);
      ASSERT_TRUE(application) << error;
      options.upstream_port = application->port();
      nginx_ = NginxInstance::Start(options, &error);
      ASSERT_TRUE(nginx_) << error;
    } else {
      ASSERT_NO_FATAL_FAILURE(StartNginx(options));
    }
    const std::string cache = MakeTempDir();
    ASSERT_FALSE(cache.empty());
    ASSERT_NO_FATAL_FAILURE(
        StartFront("proxy_cache front;\n"
                   "proxy_cache_valid 200 10m;\n"
                   "add_header X-Cache $upstream_cache_status always;\n",
                   "proxy_cache_path " + cache + " keys_zone=front:1m;\n"));

    std::unique_ptr<RawConnection> victim = ConnectFront();
    ASSERT_TRUE(victim);
    RawResponse offered =
        Get(*victim, "/asset.css",
            "x-TAMbex: supported\r\nCache-Control: no-cache\r\n" +
                kVictimLines + TestId("victim offer"));
    DictionaryText dictionary = Dictionary(offered);
    ASSERT_TRUE(dictionary.Has("Cookie") && dictionary.Has("Authorization"));
    EXPECT_EQ(offered.Values("Cache-Control"),
              std::vector<std::string>{c.cache_control});
    for (const char* name :
         {"X-Accel-Expires", "Surrogate-Control", "Expires"}) {
      EXPECT_EQ(offered.Values(name).size(), 0u) << name;
    }

    std::unique_ptr<RawConnection> attacker = ConnectFront();
    ASSERT_TRUE(attacker);
    RawResponse second = Get(*attacker, "/asset.css", std::string(kHost));
    EXPECT_EQ(second.status, 200);
    EXPECT_NE(second.Value("X-Cache"), "HIT");
    EXPECT_EQ(
        second.Value("x-TAMbex-Dictionary").find(dictionary.dictionary_id),
        std::string::npos)
        << second.Value("x-TAMbex-Dictionary");
    // On a page the cache does not hold, so that it reaches the module.
    RawResponse replayed =
        Get(*attacker, "/account",
            kHost + dictionary.EntriesLine({"Cookie", "Authorization"}) +
                TestId("attacker compressed"));
    EXPECT_EQ(replayed.body.find("victim-"), std::string::npos)
        << replayed.body;
    EXPECT_EQ(Seen()["attacker compressed"], 0);
    StopAndCheck(front_);
    StopAndCheck(nginx_);
    StopAndCheck(application);
    std::string ignored;
    RunCommand({"/bin/rm", "-rf", cache}, &ignored);
  }
}

// Whether this machine has IPv6 on its loopback interface.
bool HaveIpv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address = {};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool ok =
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// tambex_shared_from matches the TCP peer, IPv4 or IPv6, set in the http
// or the server block: such a connection never gets a dictionary, and the
// offer header is still removed.
TEST_F(ModuleTest, SharedFromMatchesThePeersAddress) {
  const bool ipv6 = HaveIpv6Loopback();
  if (!ipv6) std::cout << "no IPv6 loopback here: the IPv6 rows are left out\n";
  struct Case {
    const char* address;
    const char* http_directives;
    const char* server_directives;
    bool protocol;
  };
  const Case cases[] = {
      {"::1", "", "tambex_shared_from ::1/128;\n", false},
      {"127.0.0.1", "", "tambex_shared_from ::1/128;\n", true},
      {"127.0.0.1", "tambex_shared_from 10.0.0.0/8 127.0.0.0/8;\n", "", false},
      {"::1", "tambex_shared_from 127.0.0.0/8;\n", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.http_directives +
                 c.server_directives);
    if (!ipv6 && std::string(c.address) == "::1") continue;
    NginxOptions options;
    options.listen_ipv6 = ipv6;
    options.http_directives = c.http_directives;
    options.server_directives =
        std::string("tambex on;\n") + c.server_directives;
    ASSERT_NO_FATAL_FAILURE(StartNginx(options));
    std::unique_ptr<RawConnection> connection = Connect(c.address);
    ASSERT_TRUE(connection);
    RawResponse response = Get(*connection, "/", kOfferLines);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Values("x-TAMbex-Dictionary").size(),
              c.protocol ? 1u : 0u);
    EXPECT_EQ(Lines(Echoed(response)),
              kHost + std::string(kApplicationHeaders));
    StopAndCheck(nginx_);
  }
}

// tambex_shared_from unix: names every peer on a Unix socket, such as a
// local pooling tier: its requests never get the protocol. Here the
// module's nginx proxies to itself over a Unix socket.
TEST_F(ModuleTest, SharedFromNamesUnixSockets) {
  const std::string folder = MakeTempDir();
  ASSERT_FALSE(folder.empty());
  const std::string socket = folder + "/tier.sock";
  struct Case {
    const char* shared_from;
    bool protocol;
  };
  const Case cases[] = {{"unix:", false}, {"127.0.0.0/8", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shared_from);
    const uint16_t tier_port = FreePort();
    NginxOptions options;
    options.servers =
        "    server {\n"
        "        listen 127.0.0.1:" +
        std::to_string(tier_port) +
        ";\n"
        "        location / {\n"
        "            proxy_pass http://unix:" +
        socket +
        ":;\n"
        "        }\n"
        "    }\n"
        "    server {\n"
        "        listen unix:" +
        socket +
        ";\n"
        "        tambex on;\n"
        "        tambex_shared_from " +
        c.shared_from + ";\n" + ProxyLocation() + "    }\n";
    ASSERT_NO_FATAL_FAILURE(StartNginx(options));
    std::string error;
    std::unique_ptr<RawConnection> connection =
        RawConnection::Connect(tier_port, &error);
    ASSERT_TRUE(connection) << error;
    RawResponse response = Get(*connection, "/", kOfferLines);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Values("x-TAMbex-Dictionary").size(),
              c.protocol ? 1u : 0u);
    StopAndCheck(nginx_);
    std::remove(socket.c_str());
  }
  std::string ignored;
  RunCommand({"/bin/rm", "-rf", folder}, &ignored);
}

// A header nginx keeps one value of gets nginx's own 400 when a second
// value comes expanded, as when both come in full; a name sent both in full
// and as an id is rejected with the stop.
TEST_F(ModuleTest, ExpandedHeadersMeetNginxsOwnChecks) {
  ASSERT_NO_FATAL_FAILURE(StartNginx());
  for (const char* name :
       {"Authorization", "If-Match", "If-None-Match", "If-Modified-Since",
        "If-Unmodified-Since", "If-Range", "Content-Range"}) {
    SCOPED_TRACE(name);
    const std::string first = std::string(name) + ": \"first\"\r\n";
    const std::string second = std::string(name) + ": \"second\"\r\n";
    std::unique_ptr<RawConnection> connection = Connect();
    DictionaryText learnt = OfferWith(*connection, kHost + first);
    ASSERT_EQ(learnt.ids.size(), 1u);
    ASSERT_TRUE(learnt.Has(name));
    const std::string id = learnt.dictionary_id;
    const int a = learnt.ids.begin()->second;
    RawResponse more =
        Get(*connection, "/", kHost + EntriesOf({}, id) + second);
    DictionaryText next = Dictionary(more);
    ASSERT_EQ(next.ids.size(), 1u);
    const int b = next.ids.begin()->second;

    RawResponse twice = Get(
        *connection, "/",
        kHost + EntriesOf({a, b}, id) + TestId(std::string("twice ") + name));
    EXPECT_EQ(twice.status, 400);
    EXPECT_TRUE(twice.Values("x-TAMbex-Stop").empty());

    std::unique_ptr<RawConnection> mixed = Connect();
    DictionaryText mixed_learnt = OfferWith(*mixed, kHost + first);
    ASSERT_EQ(mixed_learnt.ids.size(), 1u);
    RawResponse both = Get(*mixed, "/",
                           kHost + second + mixed_learnt.EntriesLine({name}) +
                               TestId(std::string("mixed ") + name));
    EXPECT_TRUE(IsStop(both));
  }
  for (const auto& seen : Seen()) {
    EXPECT_TRUE(seen.first.find("twice ") != 0 &&
                seen.first.find("mixed ") != 0)
        << seen.first;
  }
}

// The values of the echoed headers named `name`, in order.
std::vector<std::string> EchoedValues(const RawResponse& response,
                                      const std::string& name) {
  std::vector<std::string> values;
  for (const auto& header : Echoed(response)) {
    if (header.first == name) values.push_back(header.second);
  }
  return values;
}

// Repeated headers reach nginx's variables and the upstream in one order:
// the expanded lines in the order the entries list them. A name in full
// and as an id, and a compressed request that came through a proxy, are
// rejected with the stop, and their resends in full keep their order too.
TEST_F(ModuleTest, RepeatedHeadersKeepOneOrder) {
  NginxOptions options;
  options.locations =
      "        location = /_repeated {\n"
      "            return 200 \"$http_cookie|$http_x_forwarded_for\";\n"
      "        }\n";
  ASSERT_NO_FATAL_FAILURE(StartNginx(options));
  std::unique_ptr<RawConnection> connection = Connect();
  DictionaryText first =
      OfferWith(*connection, kHost + std::string("Cookie: a=1\r\n"
                                                 "Accept: */*\r\n"));
  std::string id = first.dictionary_id;
  DictionaryText second = Dictionary(
      Get(*connection, "/",
          kHost + first.EntriesLine({"Accept"}) + "Cookie: b=2\r\n"));
  int a = first.ids.at("cookie"), b = second.ids.at("cookie");
  const std::string lines =
      kHost + EntriesOf({b, first.ids.at("accept"), a}, id) + "X-After: 1\r\n";
  RawResponse vars = Get(*connection, "/_repeated", lines);
  EXPECT_EQ(vars.status, 200);
  EXPECT_EQ(vars.body, "b=2; a=1|");
  RawResponse echoed = Get(*connection, "/", lines);
  EXPECT_EQ(EchoedValues(echoed, "Cookie"),
            (std::vector<std::string>{"b=2", "a=1"}));

  struct Case {
    const char* name;
    std::string (*compressed)(const DictionaryText&);
    const char* resent;
    const char* vars;
  };
  const Case cases[] = {
      {"Cookie in full and as an id",
       [](const DictionaryText& d) {
         return "Cookie: c=3\r\n" + d.EntriesLine({"Cookie"});
       },
       "Cookie: c=3\r\nCookie: a=1\r\n", "c=3; a=1|"},
      {"through a proxy",
       [](const DictionaryText& d) {
         return d.EntriesLine({"Cookie"}) +
                "X-Forwarded-For: 192.0.2.1\r\n"
                "X-Forwarded-For: 192.0.2.2\r\n";
       },
       "Cookie: a=1\r\nX-Forwarded-For: 192.0.2.1\r\n"
       "X-Forwarded-For: 192.0.2.2\r\n",
       "a=1|192.0.2.1, 192.0.2.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RawConnection> mixed = Connect();
    DictionaryText learnt =
        OfferWith(*mixed, kHost + std::string("Cookie: a=1\r\n"));
    EXPECT_TRUE(
        IsStop(Get(*mixed, "/_repeated", kHost + c.compressed(learnt))));
    RawResponse resent =
        Get(*mixed, "/_repeated", kHost + std::string(c.resent));
    EXPECT_EQ(resent.body, c.vars);
    HeaderList upstream =
        Echoed(Get(*mixed, "/", kHost + std::string(c.resent)));
    EXPECT_EQ(Lines(upstream), kHost + std::string(c.resent));
  }
}

// State belongs to the server block that got the connection's first offer,
// with that block's settings: a compressed request routed to another block
// is rejected with the stop (so a name only a lenient block accepts is
// never injected into a strict one), a block with the protocol off never
// answers with a dictionary, and an offer to another block starts over
// under that block's settings.
TEST_F(ModuleTest, ServerBlocksKeepTheirOwnState) {
  NginxOptions options;
  options.server_directives =
      "tambex on;\n"
      "tambex_never_id X-Secret;\n"
      "tambex_max_dictionary 150;\n";
  auto server = [](const std::string& name, const std::string& directives) {
    return "    server {\n@LISTEN@        server_name " + name + ";\n" +
           directives + ProxyLocation() + "    }\n";
  };
  options.servers = server("lenient.test",
                           "tambex on;\nunderscores_in_headers on;\n"
                           "ignore_invalid_headers off;\n") +
                    server("strict.test", "tambex on;\n") +
                    server("off.test", "tambex off;\n");
  ASSERT_NO_FATAL_FAILURE(StartNginx(options));
  const std::string lenient = "Host: lenient.test\r\n";
  const std::string strict = "Host: strict.test\r\n";
  const std::string off = "Host: off.test\r\n";

  // Learnt where underscores are allowed, sent where they are not.
  std::unique_ptr<RawConnection> connection = Connect();
  DictionaryText learnt =
      OfferWith(*connection, lenient + "X_Under: learnt\r\n");
  ASSERT_TRUE(learnt.Has("X_Under"));
  EXPECT_TRUE(IsStop(
      Get(*connection, "/",
          strict + learnt.EntriesLine({"X_Under"}) + TestId("injected"))));
  RawResponse resent = Get(*connection, "/", strict + "X_Under: learnt\r\n");
  EXPECT_EQ(Lines(Echoed(resent)), strict);

  // A block with the protocol off: no dictionary, no decoding.
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed to off" : "offer to off");
    std::unique_ptr<RawConnection> other = Connect();
    DictionaryText main = Offer(*other, "");
    RawResponse response =
        compressed
            ? Get(*other, "/",
                  off + main.EntriesLine({"Accept"}) + TestId("off compressed"))
            : Get(*other, "/", off + "x-TAMbex: supported\r\nAccept: */*\r\n");
    if (compressed) {
      EXPECT_TRUE(IsStop(response));
    } else {
      EXPECT_EQ(response.status, 200);
      EXPECT_TRUE(response.Values("x-TAMbex-Dictionary").empty());
      EXPECT_EQ(Lines(Echoed(response)), off + "Accept: */*\r\n");
    }
  }

  // The first block's never_id and bound do not govern the next one.
  const std::string sixty(60, 'v');
  const std::string lines =
      "X-Secret: s\r\nX-First: " + sixty + "\r\nX-Second: " + sixty + "\r\n";
  std::unique_ptr<RawConnection> moving = Connect();
  DictionaryText tight = OfferWith(*moving, kHost + lines);
  EXPECT_FALSE(tight.Has("X-Secret"));
  EXPECT_EQ(tight.ids.size(), 1u);
  DictionaryText loose = OfferWith(*moving, strict + lines);
  EXPECT_TRUE(loose.Has("X-Secret"));
  EXPECT_EQ(loose.ids.size(), 3u);

  std::map<std::string, int> seen = Seen();
  EXPECT_EQ(seen.count("injected"), 0u);
  EXPECT_EQ(seen.count("off compressed"), 0u);
}

// An expanded name meets the rules of the block that expands it, on every
// request that sends it, however often the connection expanded it before:
// names a lenient default block lets in (its underscores_in_headers and
// ignore_invalid_headers) reach the upstream from its own state, and are
// ignored, as nginx ignores such a line in full, when a strict block's
// state on the same connection sends them as ids. A name the module kept
// from the lenient state must not carry over into the strict one.
TEST_F(ModuleTest, ExpandedNamesMeetTheExpandingBlocksRules) {
  NginxOptions options;
  options.server_directives =
      "tambex on;\nunderscores_in_headers on;\nignore_invalid_headers off;\n";
  options.servers =
      "    server {\n@LISTEN@        server_name strict.test;\n"
      "        tambex on;\n" +
      ProxyLocation() + "    }\n";
  ASSERT_NO_FATAL_FAILURE(StartNginx(options));
  const std::string strict = "Host: strict.test\r\n";
  const std::string odd = "X_Under: u\r\nX.Dot: d\r\n";
  const std::vector<std::string> names = {"X_Under", "X.Dot"};
  struct Case {
    const char* name;
    std::string host;
    std::string upstream;  // what the upstream gets of a compressed request
  };
  const Case cases[] = {
      {"lenient", kHost, kHost + odd},
      {"strict", strict, strict},
  };
  std::unique_ptr<RawConnection> connection = Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The head is read under the default block's rules, so both lines
    // reach the library, and get ids, under either block.
    DictionaryText learnt = OfferWith(*connection, odd + c.host);
    ASSERT_TRUE(learnt.Has("X_Under") && learnt.Has("X.Dot"));
    for (int round = 0; round < 3; round++) {
      SCOPED_TRACE(round);
      RawResponse response =
          Get(*connection, "/",
              c.host + learnt.EntriesLine(names) + TestId(std::string(c.name)));
      ASSERT_EQ(response.status, 200);
      HeaderList upstream = Echoed(response);
      ASSERT_FALSE(upstream.empty());
      upstream.pop_back();  // the test id
      EXPECT_EQ(Lines(upstream), c.upstream);
    }
  }
}

// Ids are never given twice on a connection, whichever server block
// started each of its states: an offer that moves to another `tambex on`
// block on the same port gets ids past every id the connection was given,
// and ids of the old block's state mean nothing there.
TEST_F(ModuleTest, IdsCountOnAcrossServerBlocks) {
  NginxOptions options;
  options.server_directives = "server_name www.example.test;\ntambex on;\n";
  options.servers =
      "    server {\n@LISTEN@        server_name other.test;\n"
      "        tambex on;\n" +
      ProxyLocation() + "    }\n";
  ASSERT_NO_FATAL_FAILURE(StartNginx(options));
  const std::string other = "Host: other.test\r\n";
  std::unique_ptr<RawConnection> connection = Connect();
  DictionaryText first = Offer(*connection, "");
  ASSERT_FALSE(first.ids.empty());
  int last = -1;
  for (const auto& id : first.ids) last = std::max(last, id.second);

  DictionaryText second = OfferWith(*connection, other + kApplicationHeaders);
  ASSERT_FALSE(second.ids.empty());
  EXPECT_NE(second.dictionary_id, first.dictionary_id);
  for (const auto& id : second.ids) EXPECT_GT(id.second, last) << id.first;

  // Back to the first block: later still.
  for (const auto& id : second.ids) last = std::max(last, id.second);
  DictionaryText third = Offer(*connection, "");
  ASSERT_FALSE(third.ids.empty());
  for (const auto& id : third.ids) EXPECT_GT(id.second, last) << id.first;
  RawResponse stale =
      Get(*connection, "/",
          kHost + EntriesOf({first.ids.at("accept")}, third.dictionary_id) +
              TestId("stale id"));
  EXPECT_TRUE(IsStop(stale));
  EXPECT_EQ(Seen().count("stale id"), 0u);
}

// An expanded head is held to the limits nginx applies to a head in full
// (large_client_header_buffers, and Debian's max_headers): beyond them it
// is rejected with the stop, and the resend in full meets nginx's own
// answer.
TEST_F(ModuleTest, ExpandedHeadIsHeldToNginxsLimits) {
  struct Case {
    const char* directives;
    std::size_t value_bytes;
  };
  const Case cases[] = {
      {"large_client_header_buffers 4 1k;\n", 700},
      {"max_headers 6;\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directives);
    NginxOptions options;
    options.server_directives = std::string("tambex on;\n") + c.directives;
    ASSERT_NO_FATAL_FAILURE(StartNginx(options));
    auto line = [&c](char name) {
      return std::string("X-") + name + ": " +
             std::string(c.value_bytes, name) + "\r\n";
    };
    std::unique_ptr<RawConnection> connection = Connect();
    DictionaryText first =
        OfferWith(*connection, kHost + line('A') + line('B') + line('C'));
    DictionaryText second = Dictionary(
        Get(*connection, "/",
            kHost + first.EntriesLine({"X-A", "X-B", "X-C"}) + line('D')));
    first.ids.insert(second.ids.begin(), second.ids.end());
    ASSERT_EQ(first.ids.size(), 4u);

    const std::string compressed =
        kHost + TestId("too large compressed") +
        first.EntriesLine({"X-A", "X-B", "X-C", "X-D"}) + line('E') + line('F');
    EXPECT_TRUE(IsStop(Get(*connection, "/", compressed)));
    std::string full = kHost + TestId("too large in full");
    for (char name : {'A', 'B', 'C', 'D', 'E', 'F'}) full += line(name);
    RawResponse resent = Get(*connection, "/", full);
    EXPECT_EQ(resent.status, 400);
    EXPECT_TRUE(resent.Values("x-TAMbex-Stop").empty());
    std::map<std::string, int> seen = Seen();
    EXPECT_EQ(seen.count("too large compressed"), 0u);
    EXPECT_EQ(seen.count("too large in full"), 0u);
    StopAndCheck(nginx_);
  }
}

// max_headers is found as nginx finds the directive, wherever the loaded
// modules keep it: here in a test module's main configuration, which nginx
// consults before Debian's. A max_headers that exists but cannot be read
// is logged at start, and compressed requests are then refused. Either
// way the resend in full reaches the application, as nginx's own limit
// (Debian's, unchanged) lets it.
TEST_F(ModuleTest, MaxHeadersIsFoundWhereverItIsKept) {
  struct Case {
    const char* module;
    const char* http_directives;
    const char* log;  // what the error log says at start
  };
  const Case cases[] = {
      {"ngx_http_test_max_headers_main_module", "max_headers 6;\n", ""},
      {"ngx_http_test_max_headers_noconf_module", "",
       "compressed requests will be refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    NginxOptions options;
    options.main_directives = "load_module " + TestModulePath(c.module) + ";\n";
    options.http_directives = c.http_directives;
    ASSERT_NO_FATAL_FAILURE(StartNginx(options));
    EXPECT_NE(nginx_->Logs().find(c.log), std::string::npos) << nginx_->Logs();
    auto line = [](char name) {
      return std::string("X-") + name + ": " + std::string(8, name) + "\r\n";
    };
    std::unique_ptr<RawConnection> connection = Connect();
    DictionaryText dictionary =
        OfferWith(*connection, kHost + line('A') + line('B') + line('C'));
    ASSERT_EQ(dictionary.ids.size(), 3u);
    RawResponse compressed =
        Get(*connection, "/",
            kHost + dictionary.EntriesLine({"X-A", "X-B", "X-C"}) + line('D') +
                line('E') + TestId(std::string("compressed ") + c.module));
    EXPECT_TRUE(IsStop(compressed)) << compressed.status;
    RawResponse resent =
        Get(*connection, "/",
            kHost + line('A') + line('B') + line('C') + line('D') + line('E') +
                TestId(std::string("in full ") + c.module));
    EXPECT_EQ(resent.status, 200);
    std::map<std::string, int> seen = Seen();
    EXPECT_EQ(seen.count(std::string("compressed ") + c.module), 0u);
    EXPECT_EQ(seen[std::string("in full ") + c.module], 1);
    StopAndCheck(nginx_);
  }
}

// When the server library cannot make a connection's state (the tests'
// build of the module stands for a library out of memory), requests are
// served without the protocol and nginx logs it at warn: an offer is
// answered without a dictionary, its header removed; a compressed request,
// which cannot be expanded, gets the stop and is sent again in full.
TEST_F(ModuleTest, NoStateServesWithoutTheProtocol) {
  NginxOptions options;
  options.module_path = TestModulePath("ngx_http_tambex_module");
  ASSERT_NO_FATAL_FAILURE(StartNginx(options));
  std::unique_ptr<RawConnection> connection = Connect();
  RawResponse offered = Get(*connection, "/", kOfferLines);
  EXPECT_EQ(offered.status, 200);
  EXPECT_TRUE(offered.Values("x-TAMbex-Dictionary").empty());
  EXPECT_TRUE(offered.Values("x-TAMbex-Stop").empty());
  EXPECT_EQ(Lines(Echoed(offered)), kHost + std::string(kApplicationHeaders));
  RawResponse compressed = Get(
      *connection, "/",
      kHost + EntriesOf({0, 1}, "ABCDEFGH") + TestId("no state compressed"));
  EXPECT_TRUE(IsStop(compressed)) << compressed.status;
  RawResponse plain = Get(*connection, "/", kHost + TestId("no state plain"));
  EXPECT_EQ(plain.status, 200);
  std::map<std::string, int> seen = Seen();
  EXPECT_EQ(seen.count("no state compressed"), 0u);
  EXPECT_EQ(seen["no state plain"], 1);
  const std::string logs = nginx_->Logs();
  EXPECT_NE(logs.find("[warn]"), std::string::npos) << logs;
  EXPECT_NE(logs.find("served without the protocol"), std::string::npos)
      << logs;
}

// tambex_worker_memory bounds what the states of all of a worker's
// connections hold, as the server library counts it: an offer is given a
// state only while the worker has room for what it may come to hold
// (about 67 KB at the default bound, see StatusTest); beyond, it is
// answered without a dictionary, the reason in $tambex_reason. A state
// that closes makes room for the next offer, on a new connection or on one
// refused before.
TEST_F(ModuleTest, WorkerBudgetBoundsEveryConnectionsState) {
  NginxOptions options;
  options.http_directives = "tambex_worker_memory 160k;\n";
  options.server_directives =
      "tambex on;\n"
      "add_header X-Reason $tambex_reason always;\n";
  options.error_log_level = "debug";
  ASSERT_NO_FATAL_FAILURE(StartNginx(options));
  // About 10 KB of pairs for each connection, within the 16k bound.
  std::string lines = kHost;
  for (char name = 'A'; name <= 'J'; ++name) {
    lines += std::string("X-") + name + ": " + std::string(1000, name) + "\r\n";
  }
  auto offer = [&](RawConnection& connection) {
    return Get(connection, "/", "x-TAMbex: supported\r\n" + lines);
  };
  std::vector<std::unique_ptr<RawConnection>> connections;
  std::vector<RawResponse> answers;
  for (int i = 0; i < 3; ++i) {
    connections.push_back(Connect());
    ASSERT_TRUE(connections.back());
    answers.push_back(offer(*connections.back()));
    EXPECT_EQ(answers.back().status, 200);
  }
  EXPECT_EQ(answers[0].Values("x-TAMbex-Dictionary").size(), 1u);
  EXPECT_EQ(answers[1].Values("x-TAMbex-Dictionary").size(), 1u);
  EXPECT_TRUE(answers[2].Values("x-TAMbex-Dictionary").empty());
  EXPECT_TRUE(answers[2].Values("x-TAMbex-Stop").empty());
  EXPECT_EQ(answers[2].Value("X-Reason"), "worker memory");
  EXPECT_EQ(Lines(Echoed(answers[2])), lines);

  // The first connection closes (nginx has freed it once the client sees
  // the end of the connection): the refused one offers again and gets a
  // state.
  RawResponse last =
      Get(*connections[0], "/", std::string(kHost) + "Connection: close\r\n");
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.Value("X-Reason"), "") << last.Value("x-TAMbex-Stop");
  EXPECT_TRUE(connections[0]->PeerClosed(10000));
  RawResponse again = offer(*connections[2]);
  EXPECT_EQ(again.Values("x-TAMbex-Dictionary").size(), 1u);
  EXPECT_EQ(again.Value("X-Reason"), "");
  connections.clear();
  StopAndCheck(nginx_);

  // Room for one state: the second offer goes without a dictionary; the
  // connection before it keeps its own.
  options.http_directives =
      "tambex_worker_memory 80k;\n"
      "log_format reason '$request_uri \"$tambex_reason\"';\n";
  options.server_directives += "access_log logs/reason.log reason;\n";
  ASSERT_NO_FATAL_FAILURE(StartNginx(options));
  std::unique_ptr<RawConnection> first = Connect(), second = Connect();
  ASSERT_TRUE(first && second);
  DictionaryText kept = Dictionary(offer(*first));
  RawResponse over = Get(*second, "/over", "x-TAMbex: supported\r\n" + lines);
  EXPECT_TRUE(over.Values("x-TAMbex-Dictionary").empty());
  RawResponse compressed =
      Get(*first, "/", kHost + kept.EntriesLine({"X-A", "X-J"}));
  EXPECT_EQ(compressed.status, 200);
  EXPECT_EQ(Echoed(compressed).size(), 3u);
  // The reason is known once the answer's header is made, after
  // add_header: the access log has it.
  const std::string log = ReadFile(nginx_->prefix() + "/logs/reason.log");
  EXPECT_NE(log.find("/over \"worker memory\""), std::string::npos) << log;
}

// $tambex, $tambex_ids, $tambex_saved and $tambex_reason in an access log,
// one line per request, rejections logged with their reason.
TEST_F(ModuleTest, AccessLogTellsWhatEachRequestWas) {
  NginxOptions options;
  options.http_directives =
      "    log_format tambex '$request_uri $tambex $tambex_ids "
      "$tambex_saved \"$tambex_reason\"';\n";
  options.server_directives =
      "tambex on;\naccess_log logs/tambex.log tambex;\n";
  ASSERT_NO_FATAL_FAILURE(StartNginx(options));
  std::unique_ptr<RawConnection> connection = Connect();
  EXPECT_EQ(Get(*connection, "/plain", kHost).status, 200);
  RawResponse offered = Get(*connection, "/offer", kOfferLines);
  DictionaryText dictionary = Dictionary(offered);
  std::string entries = dictionary.EntriesLine(kApplicationNames);
  EXPECT_EQ(Get(*connection, "/compressed", kHost + entries).status, 200);
  EXPECT_TRUE(IsStop(Get(*connection, "/rejected",
                         kHost + EntriesOf({999}, dictionary.dictionary_id))));
  std::unique_ptr<RawConnection> stopping = Connect();
  DictionaryText other = Offer(*stopping, "");
  EXPECT_EQ(Get(*stopping, "/stop",
                kHost + ("x-TAMbex-Stop: " + other.dictionary_id + "\r\n"))
                .status,
            200);

  std::string logs = nginx_->Logs();
  EXPECT_EQ(nginx_->Stop(), 0) << logs;
  std::string log = ReadFile(nginx_->prefix() + "/logs/tambex.log");
  logs = nginx_->Logs();
  nginx_.reset();
  std::size_t saved = std::string(kApplicationHeaders).size() - entries.size();
  EXPECT_EQ(log,
            "/plain plain 0 0 \"\"\n"
            "/offer offer 0 0 \"\"\n"
            "/compressed compressed 5 " +
                std::to_string(saved) +
                " \"\"\n"
                "/rejected rejected 0 0 \"unknown id\"\n"
                "/ offer 0 0 \"\"\n"
                "/stop stop 0 0 \"\"\n");
  EXPECT_NE(logs.find("[info]"), std::string::npos);
  EXPECT_NE(logs.find("rejected a compressed request (unknown id)"),
            std::string::npos)
      << logs;
}

// A rejected request that waits for "100 Continue" never gets it: the
// first answer is the 400 with the stop, and the connection closes once
// the body, if the client still sends it, is read and dropped, so that the
// resend comes on a new connection and is never taken for that body. An
// accepted one still gets it.
TEST_F(ModuleTest, RejectedRequestNeverGetsContinue) {
  ASSERT_NO_FATAL_FAILURE(StartNginx());
  for (bool rejected : {true, false}) {
    SCOPED_TRACE(rejected ? "rejected" : "accepted");
    std::unique_ptr<RawConnection> connection = Connect();
    DictionaryText dictionary = Offer(*connection, "");
    std::string entries = rejected ? EntriesOf({999}, dictionary.dictionary_id)
                                   : dictionary.EntriesLine({"Accept"});
    ASSERT_TRUE(connection->Send(
        "POST / HTTP/1.1\r\n" + std::string(kHost) + entries +
        TestId(rejected ? "expect rejected" : "expect accepted") +
        "Expect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
    RawResponse first, second;
    std::string error;
    ASSERT_TRUE(connection->Read(&first, &error)) << error;
    ASSERT_TRUE(connection->Send("body"));
    if (rejected) {
      EXPECT_TRUE(IsStop(first));
      EXPECT_EQ(first.Value("Connection"), "close");
      EXPECT_TRUE(connection->PeerClosed(5000));
      continue;
    }
    EXPECT_EQ(first.status, 100);
    ASSERT_TRUE(connection->Read(&second, &error)) << error;
    EXPECT_EQ(second.status, 200);
  }
  std::map<std::string, int> seen = Seen();
  EXPECT_EQ(seen.count("expect rejected"), 0u);
  EXPECT_EQ(seen["expect accepted"], 1);
}
}  // namespace
}  // namespace tambex_nginx_test

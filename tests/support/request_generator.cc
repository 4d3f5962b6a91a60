/*
 * Builds random browser-like requests from one seeded generator, so a run can be repeated from its
 * seed. The constructor gives each connection an origin with its own host, referer and session
 * cookie, and Next() draws a request against that origin, now and then changing the origin for the
 * requests after it. Connections share the one engine, so adding, dropping or reordering a draw,
 * or calling Next() for the connections in another order, changes what follows.
 */
#include "request_generator.h"

#include <cctype>

namespace tambex_tools {
namespace {

const char kUserAgent[] =
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, "
    "like Gecko) Chrome/120.0.6099.144 Mobile Safari/537.36";

// The order is that of the table in InfoOf(), and Next() draws a number below 6 to choose one; a
// new kind needs a row there and a higher bound in Next().
enum class Kind { kDocument, kStyle, kScript, kImage, kFont, kApi };

struct KindInfo {
  const char* accept;
  const char* dest;
  const char* mode;
  const char* path;
  const char* extension;
};

// Looks the kind up by its position, so the rows must stay in the order of the enumerators.
const KindInfo& InfoOf(Kind kind) {
  static const KindInfo kinds[] = {
      {"text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,"
       "image/webp,image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7",
       "document", "navigate", "/articles/", ".html"},
      {"text/css,*/*;q=0.1", "style", "no-cors", "/static/css/", ".css"},
      {"*/*", "script", "no-cors", "/static/js/", ".js"},
      {"image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8",
       "image", "no-cors", "/img/", ".webp"},
      {"*/*", "font", "cors", "/fonts/", ".woff2"},
      {"application/json, text/plain, */*", "empty", "cors", "/api/v2/", ""},
  };
  return kinds[static_cast<int>(kind)];
}

const char* const kHosts[] = {"www.example.com",     "static.example-cdn.net",
                              "api.example.com",     "news.example.org",
                              "img.example-cdn.net", "m.example.co.uk"};

}  // namespace

const char RequestGenerator::kTestIdHeader[] = "X-Tambex-Test-Id";

// Each origin draws the 32 characters of its cookie here, so the number of connections also shifts
// the requests that follow.
RequestGenerator::RequestGenerator(uint64_t seed, std::size_t connections)
    : random_(seed) {
  for (std::size_t i = 0; i < connections; ++i) {
    Origin origin;
    origin.host = kHosts[i % (sizeof(kHosts) / sizeof(kHosts[0]))];
    if (i >= sizeof(kHosts) / sizeof(kHosts[0]))
      origin.host = std::to_string(i) + "." + origin.host;
    origin.referer = "https://" + origin.host + "/";
    origin.session_cookie = "sid=" + Token(32);
    origins_.push_back(origin);
  }
}

// The 64 letters need no escaping in a URL, a cookie, a quoted validator, a form or a JSON string,
// so callers paste tokens in as they are. The -1 leaves out the terminating NUL.
std::string RequestGenerator::Token(std::size_t length) {
  static const char alphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < length; ++i)
    out += alphabet[Below(sizeof(alphabet) - 1)];
  return out;
}

std::string RequestGenerator::Text(std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    char c = static_cast<char>(' ' + Below(95));  // ' ' to '~'
    // HTTP parsers strip blanks around a header value, so one at either end would come back as a
    // changed value.
    if (c == ' ' && (i == 0 || i + 1 == length)) c = 'x';
    out += c;
  }
  return out;
}

// Starts from the origin's stored referer, cookie and validator and may replace them for later
// requests. There must be at least one origin, as the index is taken modulo their number.
Request RequestGenerator::Next(std::size_t connection,
                               const std::string& test_id) {
  Origin& origin = origins_[connection % origins_.size()];
  ++origin.requests;
  Kind kind = static_cast<Kind>(Below(6));
  // A connection begins with a document, as a page load does; later requests are turned into one
  // in 8% of the draws.
  if (origin.requests == 1 || Chance(8)) kind = Kind::kDocument;
  const KindInfo& info = InfoOf(kind);

  Request request;
  if (kind == Kind::kApi) {
    // One draw settles the method: 0-44 POST, 45-54 PUT, 55-59 DELETE, 60-99 GET.
    uint64_t pick = Below(100);
    request.method = pick < 45   ? "POST"
                     : pick < 55 ? "PUT"
                     : pick < 60 ? "DELETE"
                                 : "GET";
  }
  request.target =
      std::string(info.path) + Token(1 + Below(12)) + info.extension;
  if (Chance(30)) request.target += "?v=" + std::to_string(Below(5));

  net::HttpRequestHeaders& h = request.headers;
  // Browsers disagree on letter case; names must match whatever it is.
  bool lower = Chance(10);
  // The letter case is drawn once per request, so names set through this helper or through append
  // below agree in their case within a request.
  auto set = [&](const char* name, const std::string& value) {
    std::string spelled = name;
    if (lower)
      for (char& c : spelled) c = static_cast<char>(std::tolower(c));
    h.SetHeader(spelled, value);
  };
  set("Host", origin.host);
  set("Connection", "keep-alive");
  if (Chance(40)) set("Cache-Control", Chance(50) ? "max-age=0" : "no-cache");
  set("sec-ch-ua",
      "\"Not_A Brand\";v=\"8\", \"Chromium\";v=\"120\", \"Google Chrome\";"
      "v=\"120\"");
  set("sec-ch-ua-mobile", "?1");
  set("sec-ch-ua-platform", "\"Android\"");
  set("User-Agent", kUserAgent);
  set("Accept", info.accept);
  set("Sec-Fetch-Site", kind == Kind::kDocument ? "none" : "same-origin");
  set("Sec-Fetch-Mode", info.mode);
  set("Sec-Fetch-Dest", info.dest);
  if (kind == Kind::kDocument) set("Upgrade-Insecure-Requests", "1");
  // The new referer is kept in the origin, so later requests repeat it until the next change.
  if (Chance(10))
    origin.referer =
        "https://" + origin.host + "/articles/" + Token(8) + ".html";
  if (kind != Kind::kDocument || Chance(50)) set("Referer", origin.referer);
  set("Accept-Encoding", "gzip, deflate, br");
  set("Accept-Language", Chance(95) ? "en-GB,en-US;q=0.9,en;q=0.8" : "de");

  // Cookies: a stable session, a rotating analytics value, now and then a
  // long one around 4 KiB.
  std::string cookie = origin.session_cookie;
  if (Chance(50))
    cookie += "; _ga=GA1.2." + std::to_string(random_() % 1000000000);
  // Replaced after the old value was copied into cookie: this request still sends the old session,
  // the next one the new.
  if (Chance(3)) origin.session_cookie = "sid=" + Token(32);
  // Between 3900 and 6699 characters, so the value falls on both sides of 4 KiB.
  if (Chance(4)) cookie += "; blob=" + Token(3900 + Below(2800));
  if (kind != Kind::kFont && Chance(85)) set("Cookie", cookie);

  if (kind == Kind::kApi) {
    set("X-Requested-With", "XMLHttpRequest");
    set("X-Request-Id", Token(16));  // new on every request
    if (Chance(60)) set("X-CSRF-Token", Token(40));
    set("Origin", "https://" + origin.host);
  }
  if ((kind == Kind::kStyle || kind == Kind::kScript) && Chance(25)) {
    // The validator is kept per origin, not per target, so it mostly repeats; the line below makes
    // one when there is none yet.
    if (Chance(20)) origin.etag = "\"" + Token(20) + "\"";
    if (origin.etag.empty()) origin.etag = "\"" + Token(20) + "\"";
    set("If-None-Match", origin.etag);
    set("If-Modified-Since", "Tue, 15 Nov 2024 08:12:31 GMT");
  }
  if (Chance(2)) set("X-Client-Data", Text(3000 + Below(4000)));

  // Names sent more than once, as applications add rather than set them:
  // a flag now once and now twice with the same value, a second Cookie
  // line, a trace chain whose last hop changes. (No proxy's headers: a
  // request that shows a proxy switches the protocol off for good.)
  auto append = [&](const char* name, const std::string& value) {
    std::string spelled = name;
    if (lower)
      for (char& c : spelled) c = static_cast<char>(std::tolower(c));
    h.AppendHeader(spelled, value);
  };
  uint64_t flags = Below(100);
  // Both tests use the same draw: 0-2 adds the flag twice, 3-9 once, 10-99 not at all.
  if (flags < 10) append("X-Feature-Flag", "beta");
  if (flags < 3) append("X-Feature-Flag", "beta");
  // The second line is added only beside a first one, which fonts and some other requests lack.
  if (Chance(5) && h.HasHeader("Cookie")) append("Cookie", "theme=dark");
  if (Chance(3)) {
    append("X-Trace-Hop", "203.0.113.7");
    append("X-Trace-Hop", "198.51.100." + std::to_string(Below(4)));
  }
  if (Chance(5)) set("DNT", "1");
  if (Chance(5)) set("Priority", "u=" + std::to_string(Below(8)) + ", i");

  if (request.method == "POST" || request.method == "PUT") {
    bool json = Chance(70);
    set("Content-Type",
        json ? "application/json" : "application/x-www-form-urlencoded");
    // The size is that of the token alone; the JSON wrapping adds 11 bytes and the form prefix 2,
    // so size 5 gives a body of 16 or 7 bytes.
    std::size_t size = Chance(10) ? 20000 + Below(60000) : 1 + Below(2000);
    request.body =
        json ? "{\"data\":\"" + Token(size) + "\"}" : "q=" + Token(size);
  }
  // Set directly, not through the helper, so the name keeps its spelling even in a lower-case
  // request.
  h.SetHeader(kTestIdHeader, test_id);
  return request;
}

}  // namespace tambex_tools

#include "entry_classifier.h"

#include <string>

namespace tambex_replay {

namespace {

using nlohmann::json;

// The member `key` of `object` when `object` is an object and has it.
const json* Find(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool IsString(const json* value, const char* text) {
  return value != nullptr && value->is_string() && *value == text;
}

bool IsNumber(const json* value, double number) {
  return value != nullptr && value->is_number() &&
         value->get<double>() == number;
}

bool NonEmptyString(const json* value) {
  return value != nullptr && value->is_string() &&
         !value->get_ref<const std::string&>().empty();
}

// No timing above 0: none recorded, or all 0 or -1 (not applicable).
bool NoTimings(const json& entry) {
  const json* timings = Find(entry, "timings");
  if (timings == nullptr || !timings->is_object()) return true;
  for (const auto& timing : timings->items()) {
    if (timing.value().is_number() && timing.value().get<double>() > 0) {
      return false;
    }
  }
  return true;
}

// Whether the entry names a connection it went on ("0", Chrome's id for
// its cache, names none).
bool HasConnection(const json& entry) {
  const json* connection = Find(entry, "connection");
  if (connection == nullptr) return false;
  if (connection->is_number()) return true;
  return NonEmptyString(connection) && !IsString(connection, "0");
}

// Whether an answer came back from the network: a status other than 0.
bool Answered(const json* status) {
  return status != nullptr && status->is_number() && status->get<double>() != 0;
}

// The URL's scheme in lower case, "" when it has none.
std::string Scheme(const json* url) {
  if (url == nullptr || !url->is_string()) return "";
  const std::string& text = url->get_ref<const std::string&>();
  const std::string::size_type colon = text.find("://");
  if (colon == std::string::npos) return "";
  std::string scheme = text.substr(0, colon);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

// The members of an entry the rules read.
struct Fields {
  explicit Fields(const json& e)
      : entry(e), request(Find(e, "request")), response(Find(e, "response")) {}
  const json* InRequest(const char* key) const {
    return request == nullptr ? nullptr : Find(*request, key);
  }
  const json* InResponse(const char* key) const {
    return response == nullptr ? nullptr : Find(*response, key);
  }
  std::string Version() const {
    const json* version = InRequest("httpVersion");
    return version != nullptr && version->is_string()
               ? version->get<std::string>()
               : "";
  }

  const json& entry;
  const json* request;
  const json* response;
};

using Rule = bool (*)(const Fields&);

struct NamedRule {
  LeftOutReason reason;
  const char* name;
  Rule holds;
  bool firefox_only;
};

// In order: the first rule that holds names the reason. The fields a
// recorder writes for just this come first; then the signs that hold for
// other entries too (nothing transferred, no timings). A blocked request
// and an internal redirect, which also transferred nothing, are told apart
// before any cache rule.
const NamedRule kRules[] = {
    // A proxy's tunnel: its "body" is the TLS bytes of other requests.
    {LeftOutReason::kNotAnOriginRequest, "connect",
     [](const Fields& f) { return IsString(f.InRequest("method"), "CONNECT"); },
     false},
    // A WebSocket's handshake opens a connection of its own for messages.
    {LeftOutReason::kNotAnOriginRequest, "websocket",
     [](const Fields& f) {
       const std::string scheme = Scheme(f.InRequest("url"));
       return scheme == "ws" || scheme == "wss";
     },
     false},
    // Chrome: status 0 and a network error, such as
    // net::ERR_BLOCKED_BY_CLIENT from an ad blocker.
    {LeftOutReason::kNeverSent, "error_status_0",
     [](const Fields& f) {
       return IsNumber(f.InResponse("status"), 0) &&
              (NonEmptyString(f.InResponse("_error")) ||
               NonEmptyString(Find(f.entry, "_error")));
     },
     false},
    // Chrome: a redirect made inside the browser (an extension, HSTS); the
    // request it leads to is an entry of its own.
    {LeftOutReason::kNeverSent, "internal_redirect",
     [](const Fields& f) {
       return IsNumber(f.InResponse("status"), 307) &&
              IsString(f.InResponse("statusText"), "Internal Redirect");
     },
     false},
    // WebPagetest, Browsertime, chrome-har: "_was_pushed": 1.
    {LeftOutReason::kPushed, "was_pushed",
     [](const Fields& f) {
       const json* pushed = Find(f.entry, "_was_pushed");
       return pushed != nullptr &&
              ((pushed->is_number() && pushed->get<double>() != 0) ||
               (pushed->is_boolean() && pushed->get<bool>()));
     },
     false},
    // Chrome: "_fromCache": "memory" or "disk".
    {LeftOutReason::kFromCache, "chrome_from_cache",
     [](const Fields& f) { return Find(f.entry, "_fromCache") != nullptr; },
     false},
    // Chrome (kept by Browsertime and HAR capturers): "connection": "0" for
    // an answer from its cache; no real connection has that id.
    {LeftOutReason::kFromCache, "chrome_connection_0",
     [](const Fields& f) { return IsString(Find(f.entry, "connection"), "0"); },
     false},
    // Safari: "_fetchType": "Memory Cache" or "Disk Cache" ("Network Load"
    // otherwise).
    {LeftOutReason::kFromCache, "safari_fetch_type",
     [](const Fields& f) {
       const json* fetch = Find(f.entry, "_fetchType");
       return IsString(fetch, "Memory Cache") || IsString(fetch, "Disk Cache");
     },
     false},
    // An http or https request with no header at all and no answer: a
    // browser sends at least Host or its pseudo-headers. One that was
    // answered went out; its recorder kept no headers (Insomnia), and it
    // is replayed with its request line and Host.
    {LeftOutReason::kNeverSent, "no_request_headers",
     [](const Fields& f) {
       const json* headers = f.InRequest("headers");
       const std::string scheme = Scheme(f.InRequest("url"));
       return headers != nullptr && headers->is_array() && headers->empty() &&
              (scheme == "http" || scheme == "https") &&
              !(Answered(f.InResponse("status")) && !NoTimings(f.entry));
     },
     false},
    // Chrome's provisional entry: status 0, no error, no time spent, no
    // connection. The request never left the browser.
    {LeftOutReason::kNeverSent, "status_0_no_timings",
     [](const Fields& f) {
       return IsNumber(f.InResponse("status"), 0) && NoTimings(f.entry) &&
              !HasConnection(f.entry);
     },
     false},
    // No status and no time spent: nothing came back because nothing left.
    {LeftOutReason::kNeverSent, "null_status_no_timings",
     [](const Fields& f) {
       const json* status = f.InResponse("status");
       return status != nullptr && status->is_null() && NoTimings(f.entry);
     },
     false},
    // Older Chrome: HTTP version "unknown" (only the provisional headers were
    // known) and nothing transferred. Over HTTP/2 Chrome 49 writes the same
    // for answers that did go out (a 204, a 304, a streamed body): those
    // name their connection and spent time on it.
    {LeftOutReason::kFromCache, "chrome_unknown_version",
     [](const Fields& f) {
       return f.Version() == "unknown" &&
              IsNumber(f.InResponse("_transferSize"), 0) &&
              !(HasConnection(f.entry) && !NoTimings(f.entry));
     },
     false},
    // Firefox: no HTTP version and no timings.
    {LeftOutReason::kFromCache, "firefox_no_version",
     [](const Fields& f) { return f.Version().empty() && NoTimings(f.entry); },
     true},
    // Firefox 45 and 47: the version kept, but time 0, no timing above 0
    // and a response head of 0 bytes.
    {LeftOutReason::kFromCache, "firefox_zero_timings",
     [](const Fields& f) {
       return IsNumber(Find(f.entry, "time"), 0) &&
              Find(f.entry, "timings") != nullptr && NoTimings(f.entry) &&
              IsNumber(f.InResponse("headersSize"), 0);
     },
     true},
};

}  // namespace

Verdict EntryClassifier::Classify(const json& entry, bool firefox) {
  if (!entry.is_object()) return Verdict();
  const Fields fields(entry);
  for (const NamedRule& rule : kRules) {
    if (rule.firefox_only && !firefox) continue;
    if (rule.holds(fields)) return {rule.reason, rule.name};
  }
  return Verdict();
}

bool EntryClassifier::IsFirefox(const json& creator) {
  return IsString(Find(creator, "name"), "Firefox");
}

const char* EntryClassifier::Name(LeftOutReason reason) {
  switch (reason) {
    case LeftOutReason::kFromCache:
      return "from_cache";
    case LeftOutReason::kPushed:
      return "pushed";
    case LeftOutReason::kNeverSent:
      return "never_sent";
    case LeftOutReason::kNotAnOriginRequest:
      return "not_an_origin_request";
    case LeftOutReason::kSent:
      break;
  }
  return "";
}

}  // namespace tambex_replay

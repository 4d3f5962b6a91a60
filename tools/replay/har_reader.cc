#include "har_reader.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "connection_grouping.h"
#include "entry_classifier.h"
#include "request_builder.h"

namespace tambex_replay {

namespace {

using nlohmann::json;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

// Reads `count` digits at `*pos` into `*value`.
bool Digits(const std::string& text, std::size_t* pos, int count, int* value) {
  *value = 0;
  for (int i = 0; i < count; ++i, ++*pos) {
    if (*pos >= text.size() || text[*pos] < '0' || text[*pos] > '9') {
      return false;
    }
    *value = *value * 10 + (text[*pos] - '0');
  }
  return true;
}

bool Expect(const std::string& text, std::size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

// The pieces of an absolute http or https URL.
struct Url {
  std::string scheme;     // lower case
  std::string authority;  // host[:port], without user information
  std::string host;       // lower case, for the connection key
  std::string port;       // explicit or the scheme's default
  std::string target;     // path and query; "/" when empty
};

bool ParseUrl(const std::string& text, Url* url, std::string* reason) {
  std::string::size_type colon = text.find("://");
  if (colon == std::string::npos) {
    *reason = "the URL is not absolute";
    return false;
  }
  url->scheme = RequestBuilder::Lower(text.substr(0, colon));
  if (url->scheme != "http" && url->scheme != "https") {
    *reason = "not an http or https URL";
    return false;
  }
  std::string::size_type start = colon + 3;
  std::string::size_type end = text.find_first_of("/?#", start);
  if (end == std::string::npos) end = text.size();
  url->authority = text.substr(start, end - start);
  std::string::size_type at = url->authority.rfind('@');
  if (at != std::string::npos) url->authority.erase(0, at + 1);
  if (url->authority.empty()) {
    *reason = "the URL has no host";
    return false;
  }
  std::string::size_type port_colon = url->authority.rfind(':');
  std::string::size_type bracket = url->authority.rfind(']');
  if (port_colon != std::string::npos &&
      (bracket == std::string::npos || port_colon > bracket)) {
    url->host = url->authority.substr(0, port_colon);
    url->port = url->authority.substr(port_colon + 1);
  } else {
    url->host = url->authority;
  }
  url->host = RequestBuilder::Lower(url->host);
  if (url->port.empty()) url->port = url->scheme == "https" ? "443" : "80";

  std::string rest = text.substr(end);
  std::string::size_type hash = rest.find('#');
  if (hash != std::string::npos) rest.erase(hash);
  if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
  url->target = rest;
  return true;
}

// What a JSON value is, for a message: "null", "an array", "a number".
const char* WhatItIs(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return "a boolean";
    default:
      return "a number";
  }
}

// `path` with every index in brackets left out ("headers[3]" becomes
// "headers[]"): the same for every entry with the same fault.
std::string WithoutIndices(const std::string& path) {
  std::string out;
  bool in_index = false;
  for (char c : path) {
    if (in_index) {
      if (c == ']') {
        out += c;
        in_index = false;
      }
      continue;
    }
    out += c;
    if (c == '[') in_index = true;
  }
  return out;
}

}  // namespace

// One entry, read; the request is built later, in start order.
struct HarReader::Entry {
  double started_ms = 0;
  double duration_ms = 0;  // the entry's "time": until its answer ended
  std::size_t index = 0;
  std::string connection;  // empty when the entry names none
  std::string url;
  // What went out, by the rules that need no creator, and by all of them
  // if Firefox wrote the file (the creator may come after the entries).
  Verdict verdict;
  Verdict firefox_verdict;
  // False when a member the replay needs is missing or of the wrong type:
  // `refusal` says which.
  bool readable = true;
  Refusal refusal;
  std::string method;  // as recorded, for an entry left out
  RawRequest raw;
};

namespace {

using Entry = HarReader::Entry;

// Reads an entry's members, stopping at the first that is missing or of the
// wrong type with the field and what it is in the entry's refusal.
class EntryParser {
 public:
  bool Parse(const json& value, Entry* entry) {
    entry_ = entry;
    if (!value.is_object()) {
      return Fail("the entry",
                  std::string("is ") + WhatItIs(value) + ", not an object");
    }
    const json* request = nullptr;
    return ReadStart(value) && ReadTime(value) && ReadConnection(value) &&
           Need(value, "", "request", json::value_t::object, &request) &&
           ReadRequest(*request, "request.");
  }

 private:
  bool Fail(const std::string& field, const std::string& problem) {
    entry_->readable = false;
    entry_->refusal = {WithoutIndices(field) + " " + problem,
                       field + " " + problem};
    return false;
  }

  bool ReadStart(const json& value) {
    const json* started = nullptr;
    if (!Need(value, "", "startedDateTime", json::value_t::string, &started)) {
      return false;
    }
    if (!HarReader::ParseDateTime(started->get<std::string>(),
                                  &entry_->started_ms)) {
      return Fail("startedDateTime", "is not an ISO 8601 date and time");
    }
    return true;
  }

  // The entry's total time; an entry without one is taken as instant.
  bool ReadTime(const json& value) {
    auto time = value.find("time");
    if (time != value.end() && time->is_number() && time->get<double>() > 0) {
      entry_->duration_ms = time->get<double>();
    }
    return true;
  }

  // Browsers write the connection id as a string; a number is taken too.
  bool ReadConnection(const json& value) {
    auto connection = value.find("connection");
    if (connection == value.end()) return true;
    if (connection->is_string()) {
      entry_->connection = connection->get<std::string>();
    } else if (connection->is_number_integer()) {
      entry_->connection = connection->dump();
    } else {
      return Fail("connection", std::string("is ") + WhatItIs(*connection) +
                                    ", not a string or a number");
    }
    return true;
  }

  bool ReadRequest(const json& request, const std::string& at) {
    const json *method = nullptr, *url = nullptr, *headers = nullptr;
    if (!Need(request, at, "method", json::value_t::string, &method) ||
        !Need(request, at, "url", json::value_t::string, &url) ||
        !Need(request, at, "headers", json::value_t::array, &headers)) {
      return false;
    }
    entry_->raw.method = method->get<std::string>();
    entry_->url = url->get<std::string>();
    for (std::size_t i = 0; i < headers->size(); ++i) {
      if (!ReadHeader((*headers)[i],
                      at + "headers[" + std::to_string(i) + "]")) {
        return false;
      }
    }
    // The body matters only over sockets; a missing one is no error.
    auto post = request.find("postData");
    if (post != request.end() && post->is_object()) {
      auto text = post->find("text");
      if (text != post->end() && text->is_string()) {
        entry_->raw.body = text->get<std::string>();
      }
    }
    return true;
  }

  // A header's value may be an array of strings (Polly.JS writes a
  // repeated header so): one field per element, as if repeated.
  bool ReadHeader(const json& header, const std::string& at) {
    if (!header.is_object()) {
      return Fail(at,
                  std::string("is ") + WhatItIs(header) + ", not an object");
    }
    const json* name = nullptr;
    if (!Need(header, at + ".", "name", json::value_t::string, &name)) {
      return false;
    }
    auto value = header.find("value");
    if (value != header.end() && value->is_array()) {
      for (std::size_t i = 0; i < value->size(); ++i) {
        const json& element = (*value)[i];
        if (!element.is_string()) {
          return Fail(
              at + ".value[" + std::to_string(i) + "]",
              std::string("is ") + WhatItIs(element) + ", not a string");
        }
        entry_->raw.fields.push_back(
            {name->get<std::string>(), element.get<std::string>()});
      }
      return true;
    }
    const json* text = nullptr;
    if (!Need(header, at + ".", "value", json::value_t::string, &text)) {
      return false;
    }
    entry_->raw.fields.push_back(
        {name->get<std::string>(), text->get<std::string>()});
    return true;
  }

  // The member `key` of `object` (at `at`, "" or "request." and so on),
  // which must be a string, an object or an array as `type` says.
  bool Need(const json& object, const std::string& at, const char* key,
            json::value_t type, const json** out) {
    auto found = object.find(key);
    if (found != object.end() && found->type() == type) {
      *out = &*found;
      return true;
    }
    const char* wanted = type == json::value_t::object  ? "an object"
                         : type == json::value_t::array ? "an array"
                                                        : "a string";
    if (found == object.end()) {
      return Fail(at + key, std::string("is missing, must be ") + wanted);
    }
    return Fail(at + key,
                std::string("is ") + WhatItIs(*found) + ", not " + wanted);
  }

  Entry* entry_ = nullptr;
};

// Completes the raw request from the URL and the pseudo-headers an HTTP/2
// entry carries; false with `*why` when the entry cannot be replayed.
bool Complete(Entry* entry, Url* url, Refusal* why) {
  std::string reason;
  if (!ParseUrl(entry->url, url, &reason)) {
    *why = {reason, reason};
    return false;
  }
  RawRequest& raw = entry->raw;
  raw.scheme = url->scheme;
  raw.target = url->target;
  std::string authority;
  HeaderList fields;
  for (HeaderField& field : raw.fields) {
    if (!field.name.empty() && field.name[0] == ':') {
      if (field.name == ":authority") authority = field.value;
      continue;
    }
    if (raw.host.empty() && RequestBuilder::Lower(field.name) == "host") {
      raw.host = field.value;
    }
    fields.push_back(std::move(field));
  }
  raw.fields = std::move(fields);
  if (raw.host.empty()) raw.host = authority;
  if (raw.host.empty()) raw.host = url->authority;
  return true;
}

// Firefox 45 and 46 write an upload's own head at the start of
// postData.text: header lines such as Content-Type and Content-Length, then
// a blank line, then the body. Those lines are taken as the request's
// headers (unless the request has them already) and the body is what
// follows; text that does not open with such a head is left as it is.
void TakeUploadHead(RawRequest* raw) {
  constexpr std::size_t kMostHeadBytes = 8192;
  const std::string& body = raw->body;
  HeaderList head;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = body.find("\r\n", pos);
    if (end == std::string::npos || end > kMostHeadBytes) return;
    if (end == pos) break;  // the blank line
    const std::size_t colon = body.find(':', pos);
    if (colon == std::string::npos || colon > end) return;
    std::string name = body.substr(pos, colon - pos);
    if (!RequestBuilder::IsToken(name)) return;
    std::size_t value = colon + 1;
    while (value < end && (body[value] == ' ' || body[value] == '\t')) ++value;
    head.push_back({std::move(name), body.substr(value, end - value)});
    pos = end + 2;
  }
  if (head.empty()) return;
  for (HeaderField& field : head) {
    const std::string name = RequestBuilder::Lower(field.name);
    const bool present = std::any_of(
        raw->fields.begin(), raw->fields.end(), [&](const HeaderField& f) {
          return RequestBuilder::Lower(f.name) == name;
        });
    if (!present) raw->fields.push_back(std::move(field));
  }
  raw->body.erase(0, pos + 2);
}

// A string member of `object`, or "".
std::string StringAt(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>()
                                                     : "";
}

}  // namespace

bool HarReader::ParseDateTime(const std::string& text, double* ms) {
  std::size_t pos = 0;
  int year, month, day, hour, minute, second = 0;
  if (!Digits(text, &pos, 4, &year) || !Expect(text, &pos, '-') ||
      !Digits(text, &pos, 2, &month) || !Expect(text, &pos, '-') ||
      !Digits(text, &pos, 2, &day) || !Expect(text, &pos, 'T') ||
      !Digits(text, &pos, 2, &hour) || !Expect(text, &pos, ':') ||
      !Digits(text, &pos, 2, &minute)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59) {
    return false;
  }
  double fraction = 0;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!Digits(text, &pos, 2, &second) || second > 60) return false;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
      ++pos;
      double scale = 0.1;
      std::size_t first = pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        fraction += (text[pos++] - '0') * scale;
        scale /= 10;
      }
      if (pos == first) return false;
    }
  }
  int offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos++] == '-' ? -1 : 1;
    int oh, om = 0;
    if (!Digits(text, &pos, 2, &oh)) return false;
    if (pos < text.size() && text[pos] == ':') ++pos;
    if (pos < text.size() && !Digits(text, &pos, 2, &om)) return false;
    offset_minutes = sign * (oh * 60 + om);
  }
  if (pos != text.size()) return false;
  const double days = static_cast<double>(DaysFromCivil(
      year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
  const double seconds = days * 86400.0 + hour * 3600.0 + minute * 60.0 +
                         second + fraction - offset_minutes * 60.0;
  *ms = seconds * 1000.0;
  return true;
}

HarReader::HarReader(std::string name, const ReadOptions& options)
    : name_(std::move(name)), options_(options) {}

HarReader::~HarReader() = default;

void HarReader::Add(const json& value, std::size_t index) {
  Entry entry;
  entry.index = index;
  entry.raw.where = "log.entries[" + std::to_string(index) + "]";
  entry.verdict = EntryClassifier::Classify(value, false);
  entry.firefox_verdict = entry.verdict.reason == LeftOutReason::kSent
                              ? EntryClassifier::Classify(value, true)
                              : entry.verdict;
  EntryParser().Parse(value, &entry);
  if (entry.verdict.reason != LeftOutReason::kSent ||
      entry.firefox_verdict.reason != LeftOutReason::kSent) {
    const json* request = nullptr;
    if (value.is_object() && value.contains("request")) {
      request = &value["request"];
    }
    if (request != nullptr) {
      entry.method = StringAt(*request, "method");
      if (entry.url.empty()) entry.url = StringAt(*request, "url");
    }
  }
  entries_.push_back(std::move(entry));
}

namespace {

// Requests of one origin in a file without connection ids, spread over its
// connections: the keys and labels of their connections.
void Spread(std::vector<ReplayRequest*>& requests,
            const std::vector<ConnectionGrouping::Busy>& busy,
            std::size_t limit) {
  const std::vector<std::size_t> slots =
      ConnectionGrouping::Spread(busy, limit);
  const std::size_t opened =
      slots.empty() ? 0 : *std::max_element(slots.begin(), slots.end()) + 1;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    ReplayRequest& request = *requests[i];
    request.connection_key += " " + std::to_string(slots[i]);
    if (opened > 1) {
      request.connection_label += " (" + std::to_string(slots[i] + 1) + ")";
    }
  }
}

}  // namespace

void HarReader::Finish(const json& creator, Traffic* out, InputFile* file) {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) {
                     return a.started_ms < b.started_ms;
                   });
  const bool firefox = EntryClassifier::IsFirefox(creator);
  file->entries = entries_.size();
  std::vector<ReplayRequest> requests;
  std::vector<ConnectionGrouping::Busy> busy;
  bool has_ids = false;
  for (Entry& entry : entries_) {
    const Verdict& verdict = firefox ? entry.firefox_verdict : entry.verdict;
    const std::string where = entry.raw.where;
    const bool from_cache = verdict.reason == LeftOutReason::kFromCache;
    if (verdict.reason != LeftOutReason::kSent) {
      file->CountLeftOut(verdict.reason, verdict.rule);
      if (!from_cache || !options_.include_cache_hits) {
        out->left_out.push_back({where, 0, entry.index, verdict.reason,
                                 verdict.rule, std::move(entry.method),
                                 std::move(entry.url)});
        entry.raw = RawRequest();
        continue;
      }
      // Replayed on request: a cache hit's "0" names no connection.
      if (std::string(verdict.rule) == "chrome_connection_0") {
        entry.connection.clear();
      }
    }
    if (firefox) TakeUploadHead(&entry.raw);
    Url url;
    Refusal why = entry.refusal;
    ReplayRequest request;
    const bool built = entry.readable && Complete(&entry, &url, &why) &&
                       RequestBuilder::Build(entry.raw, &request, &why);
    entry.raw = RawRequest();  // a large input holds one copy at a time
    if (!built) {
      out->skipped.push_back(
          {where, why.text, 0, entry.index, false, why.kind});
      continue;
    }
    const std::string origin = url.scheme + "://" + url.host + ":" + url.port;
    request.url = std::move(entry.url);
    request.entry = entry.index;
    request.origin = origin;
    request.from_cache = from_cache;
    if (entry.connection.empty()) {
      request.connection_key = "origin " + origin;
      request.connection_label = url.scheme + "://" + url.authority;
    } else {
      has_ids = true;
      // HAR allows the connection id to be a port number, which several
      // origins share: the id names a connection only within its origin.
      request.connection_key = "connection " + origin + " " + entry.connection;
      request.connection_label =
          url.scheme + "://" + url.authority + " #" + entry.connection;
    }
    busy.push_back({entry.started_ms, entry.started_ms + entry.duration_ms});
    requests.push_back(std::move(request));
  }
  entries_.clear();
  std::stable_sort(out->left_out.begin(), out->left_out.end(),
                   [](const LeftOutEntry& a, const LeftOutEntry& b) {
                     return a.entry < b.entry;
                   });
  const std::size_t limit =
      std::max<std::size_t>(1, options_.connections_per_origin);
  if (has_ids) {
    file->grouping = "connection ids from the file";
  } else if (limit == 1) {
    file->grouping = "one connection per origin: no connection ids";
  } else {
    file->grouping = "up to " + std::to_string(limit) +
                     " connections per origin, as browsers open them: no "
                     "connection ids";
    std::map<std::string, std::vector<std::size_t>> by_origin;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      by_origin[requests[i].origin].push_back(i);
    }
    for (const auto& origin : by_origin) {
      std::vector<ReplayRequest*> members;
      std::vector<ConnectionGrouping::Busy> times;
      for (std::size_t i : origin.second) {
        members.push_back(&requests[i]);
        times.push_back(busy[i]);
      }
      Spread(members, times, limit);
    }
  }
  for (ReplayRequest& request : requests) {
    out->requests.push_back(std::move(request));
  }
}

}  // namespace tambex_replay

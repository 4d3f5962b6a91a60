#include "har_reader.h"

#include <algorithm>
#include <map>
#include <cstdio>
#include <utility>
#include <vector>

#include "connection_grouping.h"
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

// A member of `object` that must be of one JSON type.
const json* Member(const json& object, const char* key, json::value_t type) {
  auto it = object.find(key);
  if (it == object.end() || it->type() != type) return nullptr;
  return &*it;
}

const char* TypeWord(json::value_t type) {
  switch (type) {
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    default:
      return "a string";
  }
}

}  // namespace

// One entry, read; the request is built later, in start order.
struct HarReader::Entry {
  double started_ms = 0;
  double duration_ms = 0;  // the entry's "time": until its answer ended
  std::size_t index = 0;
  std::string connection;  // empty when the entry names none
  std::string url;
  bool cache_hit = false;  // by the rules that need no creator
  bool firefox_cache_hit = false;  // a cache hit if Firefox wrote the file
  RawRequest raw;
};

namespace {

using Entry = HarReader::Entry;

// Reads entries one by one, stopping at the first member that is missing
// or of the wrong type with "NAME: where: problem" in `*error`.
class EntryParser {
 public:
  EntryParser(const std::string& name, std::string* error)
      : name_(name), error_(error) {}

  bool Parse(const json& value, std::size_t index, Entry* entry) {
    const std::string where = "log.entries[" + std::to_string(index) + "]";
    entry->index = index;
    entry->raw.where = where;
    if (!value.is_object()) return Fail(where, "not an object");
    const json* request = nullptr;
    return ReadStart(value, where, entry) && ReadTime(value, entry) &&
           ReadConnection(value, where, entry) &&
           Need(value, where, "request", json::value_t::object, &request) &&
           ReadRequest(*request, where + ".request", entry);
  }

  bool Fail(const std::string& where, const std::string& problem) {
    *error_ = name_ + ": " + where + ": " + problem;
    return false;
  }

 private:
  bool ReadStart(const json& value, const std::string& where, Entry* entry) {
    const json* started = nullptr;
    if (!Need(value, where, "startedDateTime", json::value_t::string,
              &started)) {
      return false;
    }
    if (!HarReader::ParseDateTime(started->get<std::string>(),
                                  &entry->started_ms)) {
      return Fail(where + ".startedDateTime", "not an ISO 8601 date and time");
    }
    return true;
  }

  // The entry's total time; an entry without one is taken as instant.
  static bool ReadTime(const json& value, Entry* entry) {
    auto time = value.find("time");
    if (time != value.end() && time->is_number() && time->get<double>() > 0) {
      entry->duration_ms = time->get<double>();
    }
    return true;
  }

  // Browsers write the connection id as a string; a number is taken too.
  bool ReadConnection(const json& value, const std::string& where,
                      Entry* entry) {
    auto connection = value.find("connection");
    if (connection == value.end()) return true;
    if (connection->is_string()) {
      entry->connection = connection->get<std::string>();
    } else if (connection->is_number_integer()) {
      entry->connection = connection->dump();
    } else {
      return Fail(where + ".connection", "not a string");
    }
    return true;
  }

  bool ReadRequest(const json& request, const std::string& where,
                   Entry* entry) {
    const json *method = nullptr, *url = nullptr, *headers = nullptr;
    if (!Need(request, where, "method", json::value_t::string, &method) ||
        !Need(request, where, "url", json::value_t::string, &url) ||
        !Need(request, where, "headers", json::value_t::array, &headers)) {
      return false;
    }
    entry->raw.method = method->get<std::string>();
    entry->url = url->get<std::string>();
    for (std::size_t i = 0; i < headers->size(); ++i) {
      const json& header = (*headers)[i];
      const std::string at = where + ".headers[" + std::to_string(i) + "]";
      const json *name = nullptr, *value = nullptr;
      if (!header.is_object()) return Fail(at, "not an object");
      if (!Need(header, at, "name", json::value_t::string, &name) ||
          !Need(header, at, "value", json::value_t::string, &value)) {
        return false;
      }
      entry->raw.fields.push_back(
          {name->get<std::string>(), value->get<std::string>()});
    }
    // The body matters only over sockets; a missing one is no error.
    auto post = request.find("postData");
    if (post != request.end() && post->is_object()) {
      auto text = post->find("text");
      if (text != post->end() && text->is_string()) {
        entry->raw.body = text->get<std::string>();
      }
    }
    return true;
  }

  bool Need(const json& object, const std::string& where, const char* key,
            json::value_t type, const json** out) {
    *out = Member(object, key, type);
    if (*out != nullptr) return true;
    const bool present = object.find(key) != object.end();
    return Fail(where + "." + key,
                std::string(present ? "not " : "missing, must be ") +
                    TypeWord(type));
  }

  const std::string& name_;
  std::string* error_;
};

// Completes the raw request from the URL and the pseudo-headers an HTTP/2
// entry carries; false with `*reason` when the entry cannot be replayed.
bool Complete(Entry* entry, Url* url, std::string* reason) {
  if (!ParseUrl(entry->url, url, reason)) return false;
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

// Every way browsers mark an entry answered from their own cache, which
// never went on a connection. `creator` matters only for Firefox.
bool HarReader::IsCacheHit(const json& entry, const json& creator) {
  if (!entry.is_object()) return false;
  // Chrome: "_fromCache": "memory" or "disk".
  if (entry.contains("_fromCache")) return true;
  // Safari: "_fetchType": "Memory Cache" or "Disk Cache" ("Network Load"
  // otherwise).
  auto fetch = entry.find("_fetchType");
  if (fetch != entry.end() && fetch->is_string() &&
      (*fetch == "Memory Cache" || *fetch == "Disk Cache")) {
    return true;
  }
  auto request = entry.find("request");
  auto response = entry.find("response");
  std::string version;
  bool has_version = false;
  if (request != entry.end() && request->is_object()) {
    auto found = request->find("httpVersion");
    if (found != request->end() && found->is_string()) {
      version = found->get<std::string>();
      has_version = !version.empty();
    }
  }
  // Older Chrome: HTTP version "unknown" (only the provisional headers were
  // known) and nothing transferred.
  if (version == "unknown" && response != entry.end() &&
      response->is_object()) {
    auto transfer = response->find("_transferSize");
    if (transfer != response->end() && transfer->is_number() &&
        transfer->get<double>() == 0) {
      return true;
    }
  }
  // Firefox: no HTTP version and no timings. Hand-written files often have
  // neither, so the rule holds for Firefox's files only.
  auto name = creator.is_object() ? creator.find("name") : creator.end();
  if (name == creator.end() || !name->is_string() || *name != "Firefox") {
    return false;
  }
  if (has_version) return false;
  auto timings = entry.find("timings");
  if (timings == entry.end() || !timings->is_object()) return true;
  for (const auto& timing : timings->items()) {
    if (timing.value().is_number() && timing.value().get<double>() > 0) {
      return false;
    }
  }
  return true;
}

HarReader::HarReader(std::string name, const ReadOptions& options)
    : name_(std::move(name)), options_(options) {}

HarReader::~HarReader() = default;

bool HarReader::Add(const json& value, std::size_t index, std::string* error) {
  EntryParser parser(name_, error);
  Entry entry;
  if (!parser.Parse(value, index, &entry)) return false;
  // The creator may come after the entries: Firefox's rule waits for it.
  static const json kFirefox = {{"name", "Firefox"}};
  entry.cache_hit = IsCacheHit(value, json());
  entry.firefox_cache_hit = !entry.cache_hit && IsCacheHit(value, kFirefox);
  entries_.push_back(std::move(entry));
  return true;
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
  auto name = creator.is_object() ? creator.find("name") : creator.end();
  const bool firefox = name != creator.end() && name->is_string() &&
                       *name == "Firefox";
  file->entries = entries_.size();
  std::vector<ReplayRequest> requests;
  std::vector<ConnectionGrouping::Busy> busy;
  bool has_ids = false;
  for (Entry& entry : entries_) {
    const bool from_cache =
        entry.cache_hit || (firefox && entry.firefox_cache_hit);
    if (from_cache) {
      ++file->from_cache;
      if (!options_.include_cache_hits) continue;
    }
    Url url;
    std::string reason;
    ReplayRequest request;
    const bool built = Complete(&entry, &url, &reason) &&
                       RequestBuilder::Build(entry.raw, &request, &reason);
    const std::string where = entry.raw.where;
    entry.raw = RawRequest();  // a large input holds one copy at a time
    if (!built) {
      out->skipped.push_back({where, reason, 0, entry.index});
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
  const std::size_t limit = std::max<std::size_t>(
      1, options_.connections_per_origin);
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

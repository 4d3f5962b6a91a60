/*
 * Turns a parsed story, a JSON object with a "cases" array, into replay requests. Each case passes
 * through three steps: its JSON headers become a plain list, the list is split into pseudo-headers
 * and regular fields, and RequestBuilder checks and assembles the request. The first step that
 * refuses supplies the reason, and the case joins the skipped ones while reading goes on. Only a
 * wrong top-level shape fails the whole read.
 */
#include "story_reader.h"

#include <utility>
#include <vector>

#include "request_builder.h"

namespace tambex_replay {

namespace {

using nlohmann::json;

// One case's request from its header list; false with `*why` when it is
// not a request that can be replayed.
bool FromCase(const HeaderList& list, RawRequest* raw, Refusal* why) {
  std::string authority, host;
  bool has_host_field = false;
  for (const HeaderField& field : list) {
    // Pseudo-header names are matched exactly, in lower case; if one repeats, its last value
    // stays.
    if (!field.name.empty() && field.name[0] == ':') {
      if (field.name == ":method") {
        raw->method = field.value;
      } else if (field.name == ":path") {
        raw->target = field.value;
      } else if (field.name == ":scheme") {
        raw->scheme = field.value;
      } else if (field.name == ":authority") {
        authority = field.value;
      } else if (field.name == ":status") {
        *why = {"a response, not a request", "a response, not a request"};
        return false;
      } else {
        *why = {"an unknown pseudo-header",
                "unknown pseudo-header " + RequestBuilder::Quoted(field.name)};
        return false;
      }
      continue;
    }
    // Only the first Host supplies the fallback value, yet it stays among the fields, where Build
    // takes the spelling of its name from it.
    if (RequestBuilder::Lower(field.name) == "host" && !has_host_field) {
      has_host_field = true;
      host = field.value;
    }
    raw->fields.push_back(field);
  }
  const char* missing = raw->method.empty()   ? "no :method"
                        : raw->target.empty() ? "no :path"
                        : authority.empty() && host.empty()
                            ? "no :authority or host"
                            : nullptr;
  if (missing != nullptr) {
    *why = {missing, missing};
    return false;
  }
  if (raw->scheme.empty()) raw->scheme = "http";
  // :authority wins over a Host field, which counts only when :authority is absent or empty.
  raw->host = authority.empty() ? host : authority;
  // The untouched list, pseudo-headers included, is kept so that Http2Headers returns the story's
  // own order and spelling instead of building a list.
  raw->http2_fields = list;
  return true;
}

// A case's header list; false with `*why` when it is not a list of objects
// of one name and its string value.
bool HeaderListOf(const json& item, HeaderList* list, Refusal* why) {
  auto headers = item.is_object() ? item.find("headers") : item.end();
  if (!item.is_object() || headers == item.end() || !headers->is_array()) {
    *why = {"headers missing or not an array",
            "headers: missing or not an array"};
    return false;
  }
  for (std::size_t j = 0; j < headers->size(); ++j) {
    const json& header = (*headers)[j];
    // The size test must precede begin().value(), as an empty object has no first member to read.
    // One object per header lets the array keep order and repeated names.
    if (!header.is_object() || header.size() != 1 ||
        !header.begin().value().is_string()) {
      *why = {"a header that is not one name and its string value",
              "headers[" + std::to_string(j) +
                  "]: not an object with one name and its string value"};
      return false;
    }
    list->push_back(
        {header.begin().key(), header.begin().value().get<std::string>()});
  }
  return true;
}

}  // namespace

bool StoryReader::Read(const std::string& name, const json& root, Traffic* out,
                       std::string* error) {
  if (!root.is_object()) {
    *error = name + ": not a story: the top level is not an object";
    return false;
  }
  auto cases = root.find("cases");
  if (cases == root.end() || !cases->is_array()) {
    *error = name + ": cases: missing or not an array";
    return false;
  }
  for (std::size_t i = 0; i < cases->size(); ++i) {
    RawRequest raw;
    raw.where = "cases[" + std::to_string(i) + "]";
    HeaderList list;
    Refusal why;
    ReplayRequest request;
    if (!HeaderListOf((*cases)[i], &list, &why) ||
        !FromCase(list, &raw, &why) ||
        !RequestBuilder::Build(raw, &request, &why)) {
      // `i` is the position in the story, not among accepted requests: if case 1 of three is
      // refused, the others keep entries 0 and 2.
      out->skipped.push_back({raw.where, why.text, 0, i, false, why.kind});
      continue;
    }
    // Lower case lets "A.example" and "a.example" share a connection key, while the label keeps
    // the given spelling. The key holds no scheme, but the origin below does.
    request.connection_key = "authority " + RequestBuilder::Lower(raw.host);
    request.connection_label = raw.host;
    request.entry = i;
    request.origin = raw.scheme + "://" + RequestBuilder::Lower(raw.host);
    out->requests.push_back(std::move(request));
  }
  return true;
}

}  // namespace tambex_replay

/*
 * Keeps response header lines in arrival order beside a status code, and lets the plug-in query
 * and remove them through free functions. Adding never merges, so repeated names remain separate
 * lines until GetValue joins them. The free functions dereference the headers pointer without a
 * check, so callers must pass a non-null one.
 */
#include "host_stand_in/http_response_headers.h"

#include <algorithm>

#include "ascii_case.h"

namespace net {

HttpResponseHeaders::HttpResponseHeaders(int status_code)
    : status_code_(status_code) {}

HttpResponseHeaders::HttpResponseHeaders(
    int status_code,
    std::initializer_list<std::pair<std::string, std::string>> lines)
    : status_code_(status_code) {
  for (const auto& line : lines) AddHeader(line.first, line.second);
}

void HttpResponseHeaders::AddHeader(const std::string& name,
                                    const std::string& value) {
  lines_.push_back(Line{name, value});
}

bool HttpResponseHeaders::RemoveHeader(const std::string& name) {
  // Moves the surviving lines forward in their original order; the leftover tail starts at end.
  auto end = std::remove_if(lines_.begin(), lines_.end(), [&](const Line& l) {
    return host_stand_in::EqualsIgnoringAsciiCase(l.name, name);
  });
  // Must be computed before the erase, which invalidates end.
  bool removed = end != lines_.end();
  lines_.erase(end, lines_.end());
  return removed;
}

bool HttpResponseHeaders::HasHeader(const std::string& name) const {
  return std::any_of(lines_.begin(), lines_.end(), [&](const Line& l) {
    return host_stand_in::EqualsIgnoringAsciiCase(l.name, name);
  });
}

std::string HttpResponseHeaders::GetValue(const std::string& name) const {
  std::string value;
  // A flag rather than a test for an empty value, because an empty first line still counts: ""
  // followed by "b" gives ", b".
  bool first = true;
  for (const Line& l : lines_) {
    if (!host_stand_in::EqualsIgnoringAsciiCase(l.name, name)) continue;
    if (!first) value.append(", ");
    value.append(l.value);
    first = false;
  }
  return value;
}

std::string HttpResponseHeaders::ToString() const {
  std::string out;
  for (const Line& l : lines_) {
    out.append(l.name).append(": ").append(l.value).append("\r\n");
  }
  return out;
}

bool HasHttpResponseHeader(const HttpResponseHeaders* headers,
                           const std::string& name) {
  return headers->HasHeader(name);
}

std::string GetHttpResponseHeaderValue(const HttpResponseHeaders* headers,
                                       const std::string& name) {
  return headers->GetValue(name);
}

void RemoveHttpResponseHeader(HttpResponseHeaders* headers,
                              const std::string& name) {
  headers->RemoveHeader(name);
}

int GetHttpResponseCode(const HttpResponseHeaders* headers) {
  return headers->status_code();
}

}  // namespace net

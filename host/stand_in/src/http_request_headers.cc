/*
 * Stores request headers in an ordered vector and serves them to the plug-in through free
 * functions that forward to the container. Lookups by name share one linear search, IndexOf, whose
 * result equals the vector's size when nothing matches. A walk hands out the address of a cursor
 * embedded in the container, so it allocates nothing, and starting another walk rewinds the first.
 */
#include "host_stand_in/http_request_headers.h"

#include "ascii_case.h"

namespace net {

HttpRequestHeaders::HttpRequestHeaders(
    std::initializer_list<std::pair<std::string, std::string>> headers) {
  for (const auto& header : headers) SetHeader(header.first, header.second);
}

// The cursor belongs to its container, so a copy starts with its own.
HttpRequestHeaders::HttpRequestHeaders(const HttpRequestHeaders& other)
    : headers_(other.headers_) {}

// Leaves cursor_ alone on purpose: its owner must stay this object, or a walk would read the other
// container's headers.
HttpRequestHeaders& HttpRequestHeaders::operator=(
    const HttpRequestHeaders& other) {
  headers_ = other.headers_;
  return *this;
}

std::size_t HttpRequestHeaders::IndexOf(const std::string& name,
                                        std::size_t from) const {
  while (from < headers_.size() &&
         !host_stand_in::EqualsIgnoringAsciiCase(headers_[from].name, name)) {
    ++from;
  }
  return from;
}

// Changes the first match alone. With "A: 1" and "a: 2" present, setting "A" to "3" gives "A: 3"
// and "a: 2".
void HttpRequestHeaders::SetHeader(const std::string& name,
                                   const std::string& value) {
  std::size_t i = IndexOf(name, 0);
  if (i < headers_.size()) {
    headers_[i].value = value;
  } else {
    headers_.push_back(Header{name, value});
  }
}

void HttpRequestHeaders::AppendHeader(const std::string& name,
                                      const std::string& value) {
  headers_.push_back(Header{name, value});
}

bool HttpRequestHeaders::RemoveHeader(const std::string& name) {
  bool removed = false;
  // Erasing moves the next header into slot i, so the search resumes at i, not i + 1; otherwise
  // the second of two adjacent matches would be skipped.
  for (std::size_t i = IndexOf(name, 0); i < headers_.size();
       i = IndexOf(name, i)) {
    headers_.erase(headers_.begin() + static_cast<std::ptrdiff_t>(i));
    removed = true;
  }
  return removed;
}

bool HttpRequestHeaders::HasHeader(const std::string& name) const {
  return IndexOf(name, 0) < headers_.size();
}

const std::string* HttpRequestHeaders::FindValue(
    const std::string& name) const {
  std::size_t i = IndexOf(name, 0);
  return i < headers_.size() ? &headers_[i].value : nullptr;
}

std::string HttpRequestHeaders::ToString() const {
  std::string out;
  for (const Header& h : headers_) {
    out.append(h.name).append(": ").append(h.value).append("\r\n");
  }
  return out;
}

std::size_t HttpRequestHeaders::WireSize() const {
  std::size_t size = 0;
  // The 4 counts ": " and "\r\n", so "Host" with "a.b" takes 4 + 3 + 4 = 11 bytes, as in
  // ToString().
  for (const Header& h : headers_) size += h.name.size() + h.value.size() + 4;
  return size;
}

void* HttpRequestHeaders::BeginWalk() {
  if (headers_.empty()) return nullptr;
  cursor_ = Cursor{this, 0};
  return &cursor_;
}

namespace {

// Needs a non-null cursor whose index is in range; neither is checked here.
const HttpRequestHeaders::Header& HeaderAt(void* cursor) {
  auto* c = static_cast<HttpRequestHeaders::Cursor*>(cursor);
  return c->owner->headers()[c->index];
}

}  // namespace

void SetHttpRequestHeader(HttpRequestHeaders& headers, const std::string& name,
                          const std::string& value) {
  headers.SetHeader(name, value);
}

void RemoveHttpRequestHeader(HttpRequestHeaders& headers,
                             const std::string& name) {
  headers.RemoveHeader(name);
}

bool GetFirstHttpRequestHeader(HttpRequestHeaders& headers, void*& cursor) {
  cursor = headers.BeginWalk();
  return cursor != nullptr;
}

bool GetNextHttpRequestHeader(void*& cursor) {
  if (cursor == nullptr) return false;
  auto* c = static_cast<HttpRequestHeaders::Cursor*>(cursor);
  // Steps first, then tests: with two headers, index 1 is still a header and index 2 turns the
  // cursor null.
  if (++c->index >= c->owner->size()) cursor = nullptr;
  return cursor != nullptr;
}

const std::string& GetHttpRequestHeaderName(void* cursor) {
  return HeaderAt(cursor).name;
}

const std::string& GetHttpRequestHeaderValue(void* cursor) {
  return HeaderAt(cursor).value;
}

}  // namespace net

// The stand-in host's request header container.
//
// An ordered list of (name, value) pairs, as the browser's own container
// keeps it: names match without regard to ASCII letter case, setting an
// existing name replaces its value in place (the first spelling and the
// position stay), removing a name removes every header of that name. A
// request may carry a name more than once, as a real host's can (an
// application adding a header rather than setting it); AppendHeader builds
// such requests. ToString() renders the request
// as "Name: value\r\n" lines in order, which tests compare in one assertion.

#ifndef HOST_STAND_IN_INCLUDE_HOST_STAND_IN_HTTP_REQUEST_HEADERS_H_
#define HOST_STAND_IN_INCLUDE_HOST_STAND_IN_HTTP_REQUEST_HEADERS_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "net/tambex/http_header_functions.h"

namespace net {

class HttpRequestHeaders {
 public:
  struct Header {
    std::string name;
    std::string value;
  };

  HttpRequestHeaders() = default;
  // Builds a request from (name, value) pairs through SetHeader, in order.
  HttpRequestHeaders(
      std::initializer_list<std::pair<std::string, std::string>> headers);
  HttpRequestHeaders(const HttpRequestHeaders& other);
  HttpRequestHeaders& operator=(const HttpRequestHeaders& other);

  // Replaces the value of `name` in place, or adds the header at the end.
  void SetHeader(const std::string& name, const std::string& value);
  // Adds the header at the end, even when the request already carries the
  // name: the request then carries it more than once.
  void AppendHeader(const std::string& name, const std::string& value);
  // Removes every header named `name`; returns whether there was one.
  bool RemoveHeader(const std::string& name);
  bool HasHeader(const std::string& name) const;
  // The value of the first header named `name`, or null when the request
  // does not carry it. The pointer is valid until the headers change.
  const std::string* FindValue(const std::string& name) const;

  const std::vector<Header>& headers() const { return headers_; }
  std::size_t size() const { return headers_.size(); }
  bool empty() const { return headers_.empty(); }

  // "Name: value\r\n" for every header, in order.
  std::string ToString() const;
  // The bytes the headers take on an HTTP/1.1 wire: ToString()'s length.
  std::size_t WireSize() const;

  // The walk behind GetFirstHttpRequestHeader and GetNextHttpRequestHeader.
  // One walk at a time per container; the cursor points into the container.
  struct Cursor {
    const HttpRequestHeaders* owner;
    std::size_t index;
  };
  void* BeginWalk();

 private:
  // The first header named `name` at or after `from`; size() when none.
  std::size_t IndexOf(const std::string& name, std::size_t from) const;

  std::vector<Header> headers_;
  Cursor cursor_{this, 0};
};

}  // namespace net

#endif  // HOST_STAND_IN_INCLUDE_HOST_STAND_IN_HTTP_REQUEST_HEADERS_H_

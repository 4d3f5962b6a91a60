// A request as a case writes it: every header line exactly as given, after
// the request line and Host, and a body framed by Content-Length or by
// chunked coding.

#ifndef TOOLS_CHECK_REQUEST_H_
#define TOOLS_CHECK_REQUEST_H_

#include <string>

#include "check_connection.h"

namespace tambex_check {

struct Request {
  std::string method = "GET";
  std::string target = "/";
  HeaderList headers;  // after Host, in this order
  std::string body;    // sent with Content-Length, or chunked
  bool chunked = false;

  // The request's bytes, with `host` as its Host header.
  std::string Bytes(const std::string& host) const;
};

}  // namespace tambex_check

#endif  // TOOLS_CHECK_REQUEST_H_

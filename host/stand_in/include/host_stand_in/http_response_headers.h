// The stand-in host's response header container.
//
// A status code and header lines in the order they arrived; a name may occur
// on several lines. Names match without regard to ASCII letter case. The
// value of a repeated header is its values joined with ", " in order, the
// HTTP rule for combining field lines.

#ifndef HOST_STAND_IN_INCLUDE_HOST_STAND_IN_HTTP_RESPONSE_HEADERS_H_
#define HOST_STAND_IN_INCLUDE_HOST_STAND_IN_HTTP_RESPONSE_HEADERS_H_

#include <string>
#include <utility>
#include <vector>

#include "net/tambex/http_header_functions.h"

namespace net {

class HttpResponseHeaders {
 public:
  struct Line {
    std::string name;
    std::string value;
  };

  HttpResponseHeaders() : HttpResponseHeaders(200) {}
  explicit HttpResponseHeaders(int status_code);
  HttpResponseHeaders(
      int status_code,
      std::initializer_list<std::pair<std::string, std::string>> lines);

  // Appends a header line; an existing line of the same name stays.
  void AddHeader(const std::string& name, const std::string& value);
  // Removes every line named `name`; returns whether there was one.
  bool RemoveHeader(const std::string& name);
  bool HasHeader(const std::string& name) const;
  // The joined value of `name`; empty when absent.
  std::string GetValue(const std::string& name) const;

  int status_code() const { return status_code_; }
  void set_status_code(int status_code) { status_code_ = status_code; }
  const std::vector<Line>& lines() const { return lines_; }

  // "Name: value\r\n" for every line, in order.
  std::string ToString() const;

 private:
  int status_code_;
  std::vector<Line> lines_;
};

}  // namespace net

#endif  // HOST_STAND_IN_INCLUDE_HOST_STAND_IN_HTTP_RESPONSE_HEADERS_H_

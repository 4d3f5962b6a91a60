// What the application behind the server received, as an echo application
// reports it: the answer's body is the JSON object
//   {"method": "GET", "target": "/x", "headers": [["Name", "value"], ...],
//    "body_bytes": 0}
// with the request's header lines in the order the application got them.

#ifndef TOOLS_CHECK_ECHO_VIEW_H_
#define TOOLS_CHECK_ECHO_VIEW_H_

#include <cstddef>
#include <string>

#include "check_connection.h"

namespace tambex_check {

struct EchoView {
  std::string method;
  std::string target;
  HeaderList headers;
  std::size_t body_bytes = 0;

  // Reads `body`; false when it is not an echo of that form.
  static bool Parse(const std::string& body, EchoView* out);
};

// `headers` without those a hop in front of the application may add, drop
// or rewrite on its own (Host and the framing and connection headers): the
// part of a request that must reach the application exactly as the client
// meant it.
HeaderList EndToEnd(const HeaderList& headers);

// "A: 1 | B: 2", for failure messages.
std::string Describe(const HeaderList& headers);

}  // namespace tambex_check

#endif  // TOOLS_CHECK_ECHO_VIEW_H_

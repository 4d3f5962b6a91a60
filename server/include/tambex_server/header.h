// A request or response header as the server library sees it: a name and a
// value, both exact bytes. Names match without regard to ASCII letter case
// wherever the library compares them; values are never folded.

#ifndef SERVER_INCLUDE_TAMBEX_SERVER_HEADER_H_
#define SERVER_INCLUDE_TAMBEX_SERVER_HEADER_H_

#include <string>
#include <vector>

namespace tambex_server {

struct Header {
  std::string name;
  std::string value;
};

// A message's headers in the order they came on the wire. A name may occur
// more than once.
using Headers = std::vector<Header>;

}  // namespace tambex_server

#endif  // SERVER_INCLUDE_TAMBEX_SERVER_HEADER_H_

// A request header seen in place: views of its name and value in memory the
// caller owns. The library's core works on views so that the C++ and the C
// interface share it without copying the request.

#ifndef SERVER_SRC_HEADER_VIEW_H_
#define SERVER_SRC_HEADER_VIEW_H_

#include <string_view>

namespace tambex_server {

struct HeaderView {
  std::string_view name;
  std::string_view value;
};

}  // namespace tambex_server

#endif  // SERVER_SRC_HEADER_VIEW_H_

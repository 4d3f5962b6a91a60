// How the replay counts bytes: header bytes of a request's head on an
// HTTP/1.1 wire, and of the protocol's lines in responses.
//
// A request's head is its request line "METHOD PATH HTTP/1.1\r\n", each
// header as "Name: value\r\n", and the closing "\r\n"; bodies are never
// counted.

#ifndef TOOLS_REPLAY_BYTE_COUNTER_H_
#define TOOLS_REPLAY_BYTE_COUNTER_H_

#include <cstddef>
#include <string>

#include "host_stand_in/http_request_headers.h"
#include "replay_request.h"

namespace tambex_replay {

class ByteCounter {
 public:
  // "METHOD PATH HTTP/1.1\r\n".
  static std::size_t RequestLine(const std::string& method,
                                 const std::string& target);
  // One "Name: value\r\n" line.
  static std::size_t HeaderLine(const std::string& name,
                                const std::string& value);
  // The request's head as plain HTTP/1.1 sends it.
  static std::size_t Plain(const ReplayRequest& request);
  // The request's head with `headers` as they went on the wire.
  static std::size_t Head(const ReplayRequest& request,
                          const net::HttpRequestHeaders& headers);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_BYTE_COUNTER_H_

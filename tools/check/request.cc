/*
 * Writes a request as HTTP/1.1 bytes with header names, order and repeats just as the case gave
 * them, so that deliberately odd headers reach the server unchanged.
 */
#include "request.h"

#include <cstdio>

namespace tambex_check {

std::string Request::Bytes(const std::string& host) const {
  std::string bytes =
      method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const auto& header : headers) {
    bytes += header.first + ": " + header.second + "\r\n";
  }
  if (chunked) {
    bytes += "Transfer-Encoding: chunked\r\n\r\n";
    // Two chunks, so that a server must join them.
    const std::size_t half = body.size() / 2;
    for (const std::string& chunk : {body.substr(0, half), body.substr(half)}) {
      // A chunk of size 0 ends the body, so an empty half must not be written. A one-byte body
      // splits into 0 and 1 bytes and goes out as a single chunk.
      if (chunk.empty()) continue;
      char size[24];
      std::snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
      bytes += size + chunk + "\r\n";
    }
    return bytes + "0\r\n\r\n";
  }
  // POST and PUT state a length of 0 even without a body; other methods leave the header out.
  if (!body.empty() || method == "POST" || method == "PUT") {
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return bytes + "\r\n" + body;
}

}  // namespace tambex_check

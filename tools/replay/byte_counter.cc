/*
 * Computes head sizes arithmetically, without building the text; Plain and Head share the request
 * line, so they differ only by the headers.
 */
#include "byte_counter.h"

namespace tambex_replay {

namespace {
constexpr std::size_t kCrLf = 2;
}  // namespace

std::size_t ByteCounter::RequestLine(const std::string& method,
                                     const std::string& target) {
  // sizeof counts the literal's terminator, hence the - 1. "GET" and "/" give 3 + 1 + 1 + 9 + 2 =
  // 16.
  return method.size() + 1 + target.size() + sizeof(" HTTP/1.1") - 1 + kCrLf;
}

std::size_t ByteCounter::HeaderLine(const std::string& name,
                                    const std::string& value) {
  // The 2 is the colon and blank between name and value.
  return name.size() + 2 + value.size() + kCrLf;
}

std::size_t ByteCounter::Plain(const ReplayRequest& request) {
  std::size_t bytes = RequestLine(request.method, request.target) + kCrLf;
  for (const HeaderField& header : request.headers) {
    bytes += HeaderLine(header.name, header.value);
  }
  return bytes;
}

std::size_t ByteCounter::Head(const ReplayRequest& request,
                              const net::HttpRequestHeaders& headers) {
  return RequestLine(request.method, request.target) + headers.WireSize() +
         kCrLf;
}

}  // namespace tambex_replay

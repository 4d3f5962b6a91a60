// A GET sent over cleartext HTTP/2 (prior knowledge) by curl to a server
// of the test, for the suites that check what a server with the module
// does with HTTP/2 requests. Each call has a temporary folder of its own
// for curl's files and removes it.

#ifndef NGINX_TESTS_HTTP2_GET_H_
#define NGINX_TESTS_HTTP2_GET_H_

#include <cstdint>
#include <string>

namespace tambex_nginx_test {

// Whether /usr/bin/curl runs here and speaks HTTP/2.
bool CurlSpeaksHttp2();

// What came back: the answer's status and header lines as curl wrote
// them ("HTTP/2 200\r\n..."), and its body.
struct Http2Answer {
  std::string head;
  std::string body;
};

// Sends GET / to 127.0.0.1:`port` with the lines "X-Before: 1", `header`
// and "X-After: 2", in that order. True with *answer set when curl
// succeeded; false with curl's output in *output when it did not.
bool Http2Get(uint16_t port, const std::string& header, Http2Answer* answer,
              std::string* output);

}  // namespace tambex_nginx_test

#endif  // NGINX_TESTS_HTTP2_GET_H_

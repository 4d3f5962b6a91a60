// The reference server's JSON answers, written by hand so that every byte
// of a header value comes back as it arrived.
//
// Strings are JSON strings: '"', '\' and control characters escaped, valid
// UTF-8 copied as it is; a byte that is not part of valid UTF-8 (a header
// value may carry any octet) is written as the Latin-1 character of that
// byte (\u00XX), so the output is always valid JSON.

#ifndef TOOLS_SERVER_ECHO_JSON_H_
#define TOOLS_SERVER_ECHO_JSON_H_

#include <cstddef>
#include <map>
#include <string>

#include "tambex_server/header.h"

namespace tambex_tools {

// `bytes` as a JSON string, quotes included.
std::string JsonString(const std::string& bytes);

// {"method": ..., "target": ..., "headers": [["Name","value"], ...],
//  "body_bytes": N}: a request as the application sees it.
std::string EchoJson(const std::string& method, const std::string& target,
                     const tambex_server::Headers& headers,
                     std::size_t body_bytes);

// The header that carries the echo on an answer without a body, and its
// value for `echo`: the JSON in base64 (RFC 4648, with padding), so any
// byte of it fits a header line.
extern const char kEchoHeader[];
std::string EchoHeaderValue(const std::string& echo);

// {"<id>": <count>, ...}: how often each test id reached the application.
std::string SeenJson(const std::map<std::string, int>& seen);

}  // namespace tambex_tools

#endif  // TOOLS_SERVER_ECHO_JSON_H_

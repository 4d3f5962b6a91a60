// Requests written as text for the server library's tests: "Name: value"
// lines separated by "\n". A line without ": " is a name with an empty
// value. Rendering gives the same form back, so that a decoded request is
// checked for order, spelling and values in one comparison.

#ifndef TESTS_SERVER_HEADER_TEXT_H_
#define TESTS_SERVER_HEADER_TEXT_H_

#include <string>

#include "tambex_server/header.h"

namespace tambex_server_test {

tambex_server::Headers ParseHeaders(const std::string& text);
std::string RenderHeaders(const tambex_server::Headers& headers);

}  // namespace tambex_server_test

#endif  // TESTS_SERVER_HEADER_TEXT_H_

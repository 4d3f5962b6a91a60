// Header text for the tests, fuzzers and benchmarks: names compared as HTTP
// compares them, and requests written as text so that one comparison checks
// order, spelling and values at once.
//
// Requests as text are "Name: value" lines separated by "\n". A line without
// ": " is a name with an empty value. RenderHeaders gives the same form back.

#ifndef HARNESS_HEADER_TEXT_H_
#define HARNESS_HEADER_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include "tambex_server/header.h"

namespace tambex_harness {

// Whether `a` and `b` are equal once 'A'..'Z' are mapped onto 'a'..'z' (no
// other byte is folded, whatever the locale).
bool SameName(std::string_view a, std::string_view b);
// `name` with 'A'..'Z' mapped onto 'a'..'z'.
std::string LowerName(std::string_view name);
// Whether `name` is a non-empty HTTP token (letters, digits and
// !#$%&'*+-.^_`|~).
bool IsToken(std::string_view name);

tambex_server::Headers ParseHeaders(const std::string& text);
std::string RenderHeaders(const tambex_server::Headers& headers);

// "name: value" lines, names in lower case, sorted (values of one name keep
// their order): two requests give the same lines when an application that
// reads names without regard to case cannot tell them apart.
std::vector<std::string> ComparableLines(const tambex_server::Headers& headers);

}  // namespace tambex_harness

#endif  // HARNESS_HEADER_TEXT_H_

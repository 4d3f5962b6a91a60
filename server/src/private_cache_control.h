// The Cache-Control value a response goes out with when it carries the
// protocol's header: nothing a shared cache stores, whatever the
// application asked for.

#ifndef SERVER_SRC_PRIVATE_CACHE_CONTROL_H_
#define SERVER_SRC_PRIVATE_CACHE_CONTROL_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tambex_server {

// Appends to `*out` the directives of one Cache-Control value that a
// private response keeps: all but "public", "s-maxage" and "private" (with
// or without its list of fields) and those not written as HTTP writes a
// directive (a token, or a token, "=" and a token or a quoted string: an
// unbalanced quote, a blank around "=", a stray quote or control
// character), each trimmed, joined by ", " to what `*out` holds. A comma
// inside a quoted string does not split directives; an open quote runs to
// the end of the value. Every directive kept has its quotes balanced, so
// nothing appended after them can end up inside a quoted string.
void AppendKeptDirectives(std::string_view value, std::string* out);

// Ends a list built by AppendKeptDirectives() with "private".
void FinishPrivate(std::string* out);

}  // namespace tambex_server

#endif  // SERVER_SRC_PRIVATE_CACHE_CONTROL_H_

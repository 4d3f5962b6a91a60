// The response headers that let a shared cache store a response, or keep
// it fresh, whatever its Cache-Control says. A response that carries the
// protocol's header goes out without them: its "private" must be the last
// word for every cache in front.

#ifndef SERVER_SRC_SHARED_CACHE_OVERRIDE_H_
#define SERVER_SRC_SHARED_CACHE_OVERRIDE_H_

#include <string_view>

namespace tambex_server {

// Whether a response that carries the protocol's header must go out without
// the header `name: value` (the name in any letter case):
// - X-Accel-Expires: nginx's proxy_cache takes its validity over
//   Cache-Control;
// - Surrogate-Control: surrogates follow it in place of Cache-Control, and
//   Varnish's built-in rules skip the private check when it is there;
// - CDN-Cache-Control and the targeted fields of one CDN (a name that ends
//   in "-CDN-Cache-Control"): CDNs follow them in place of Cache-Control;
// - Expires, unless it says the response is stale already: a date at or
//   before `now` (seconds since 1970), or a plain number such as "0" or
//   "-1", which caches read as a time in the past. Any other value might
//   be read as a time to come by a lenient cache, and goes.
bool OverridesPrivate(std::string_view name, std::string_view value,
                      long long now);

}  // namespace tambex_server

#endif  // SERVER_SRC_SHARED_CACHE_OVERRIDE_H_

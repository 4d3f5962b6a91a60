// Random application requests as a mobile browser makes them, for runs
// that check that the protocol loses and alters nothing.
//
// Each connection loads resources of one origin: documents, style sheets,
// scripts, images, fonts and API calls, with the headers a browser sends
// for each, so most values repeat from request to request, as on a real
// page load. Some values change on every request (a rotating cookie, a
// request id, a CSRF token), some now and then (the referer, a cache
// validator); some are large (a long cookie, a client hint blob, values on
// both sides of 4 KiB); POSTs, PUTs and DELETEs carry bodies; some names
// occur twice in a request, with the same value or different ones; header
// names come in the letter cases browsers and libraries use. Every request
// carries a unique X-Tambex-Test-Id.
//
// The sequence depends only on the seed.

#ifndef TOOLS_CLIENT_REQUEST_GENERATOR_H_
#define TOOLS_CLIENT_REQUEST_GENERATOR_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "http_connection.h"

namespace tambex_tools {

class RequestGenerator {
 public:
  // `connections` origins, one per connection.
  RequestGenerator(uint64_t seed, std::size_t connections);
  RequestGenerator(const RequestGenerator&) = delete;
  RequestGenerator& operator=(const RequestGenerator&) = delete;

  // The next request for `connection` (< connections), with the test id
  // `test_id`.
  Request Next(std::size_t connection, const std::string& test_id);

  // The header under which each request names itself.
  static const char kTestIdHeader[];

 private:
  struct Origin {
    std::string host;
    std::string referer;
    std::string etag;
    std::string session_cookie;
    std::size_t requests = 0;
  };

  uint64_t Below(uint64_t n) { return n == 0 ? 0 : random_() % n; }
  bool Chance(unsigned percent) { return Below(100) < percent; }
  std::string Token(std::size_t length);
  // Printable ASCII with blanks inside, never at either end.
  std::string Text(std::size_t length);

  std::mt19937_64 random_;
  std::vector<Origin> origins_;
};

}  // namespace tambex_tools

#endif  // TOOLS_CLIENT_REQUEST_GENERATOR_H_

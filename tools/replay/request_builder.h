// Turns one request of the input, as a reader found it, into the request
// the replay sends: checked, with Host first and repeated names joined as an
// HTTP/1.1 application's header container joins them, the framing headers
// fitted to the body replayed (Content-Length its size, also 0 for a POST,
// PUT or PATCH without one; no Transfer-Encoding or Expect), and with the
// header list HTTP/2 would send for it.

#ifndef TOOLS_REPLAY_REQUEST_BUILDER_H_
#define TOOLS_REPLAY_REQUEST_BUILDER_H_

#include <string>

#include "replay_request.h"

namespace tambex_replay {

// A request as a reader found it.
struct RawRequest {
  std::string method;
  std::string target;
  std::string scheme;
  std::string host;  // the value Host carries
  // The regular headers as given, in order; a name may repeat. Host among
  // them is ignored (`host` wins), pseudo-headers must not be among them.
  HeaderList fields;
  // HTTP/2's header list when the input gives one (a story); empty: built
  // from the other members.
  HeaderList http2_fields;
  std::string body;
  std::string where;
};

class RequestBuilder {
 public:
  // Fills `out` (all but its connection members) from `raw`. False with
  // `*reason` when the request cannot go on an HTTP/1.1 wire as given: a
  // method or header name that is not a token, a path or value holding
  // CR, LF or NUL, a path with a blank, an empty Host.
  static bool Build(const RawRequest& raw, ReplayRequest* out,
                    std::string* reason);

  // The header list HTTP/2 sends for `request`, pseudo-headers first: the
  // input's own when it gave one (a story), else made from the request
  // line, Host and the other headers in lower case, without the
  // connection-specific ones.
  static HeaderList Http2Headers(const ReplayRequest& request);

  // Whether `text` is an HTTP token (letters, digits, !#$%&'*+-.^_`|~).
  static bool IsToken(const std::string& text);
  // Whether `name` is a connection-specific header HTTP/2 never carries.
  static bool IsConnectionSpecific(const std::string& name);
  // `text` in ASCII lower case.
  static std::string Lower(std::string text);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_REQUEST_BUILDER_H_

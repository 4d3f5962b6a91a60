// Turns one request of the input, as a reader found it, into the request
// the replay sends: checked, with Host first and repeated names joined as an
// HTTP/1.1 application's header container joins them, the framing headers
// fitted to the body replayed (Content-Length its size, also 0 for a POST,
// PUT or PATCH without one; no Transfer-Encoding; Expect as recorded), and
// with the header list HTTP/2 would send for it.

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

// Why a request is not replayed: `text` says it for this request (with the
// name or field at fault), `kind` the same for every request refused for
// that cause, for counts.
struct Refusal {
  std::string kind;
  std::string text;
};

class RequestBuilder {
 public:
  // Fills `out` (all but its connection members) from `raw`. False with
  // `*why` when the request cannot go on an HTTP/1.1 wire as given: a
  // method or header name that is not a token, a path or value holding
  // CR, LF or NUL, a path with a blank, an empty Host.
  static bool Build(const RawRequest& raw, ReplayRequest* out, Refusal* why);

  // `text` in double quotes for a message; past 64 bytes, its first 64 and
  // its length ("\"Xxx...\" (1536 bytes)"), so a message stays one line.
  static std::string Quoted(const std::string& text);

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

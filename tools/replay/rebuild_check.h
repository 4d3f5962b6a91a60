// Whether the request the application received is the request it sent.
//
// HTTP gives no meaning to the order of headers of different names, so the
// check compares, name by name (names without regard to letter case), the
// values in their order. The protocol's own headers must be gone.
//
// Between the client and the application a proxy may stand (nginx with the
// module, over sockets). It may drop or replace the hop-by-hop headers:
// Connection and the names it lists, Keep-Alive, Proxy-Connection, TE,
// Trailer, Transfer-Encoding and Upgrade. With `Hops::kMayChange` those are
// left out of the comparison on both sides; every other header is still
// compared value for value, and one the application received that the
// request did not send is still a difference.

#ifndef TOOLS_REPLAY_REBUILD_CHECK_H_
#define TOOLS_REPLAY_REBUILD_CHECK_H_

#include <string>

#include "replay_request.h"

namespace tambex_replay {

class RebuildCheck {
 public:
  enum class Hops {
    kCompared,   // the application is the server the request went to
    kMayChange,  // a proxy may stand between them
  };

  // True when `received` carries exactly the headers of `sent`. Otherwise
  // false with `*difference` naming the first header that differs.
  static bool Same(const HeaderList& sent, const HeaderList& received,
                   std::string* difference, Hops hops = Hops::kCompared);

  // What the application is to receive for `sent` when the plug-in sent it
  // as an offer: the offer's Cache-Control is "no-cache", since a client
  // that offers the protocol asks for a fresh answer.
  static HeaderList AsOffered(const HeaderList& sent);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_REBUILD_CHECK_H_

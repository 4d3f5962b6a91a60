// Whether the request the application received is the request it made.
//
// The check is exact: the headers must arrive in the order sent, each name
// spelled as sent (letter case too) and each value byte for byte, and the
// protocol's own headers must be gone.
//
// Between the client and the application a proxy may stand (nginx with the
// module, over sockets). With `Hops::kMayChange` it may:
// - drop or replace the hop-by-hop headers: Connection and the names the
//   request's Connection lists, Keep-Alive, Proxy-Connection, TE, Trailer,
//   Transfer-Encoding and Upgrade; and Expect, whose 100-continue a proxy
//   answers itself (nginx drops it). These are left out on both sides.
// - write Host and Content-Length itself, as it frames its own request:
//   these are compared by value, names without letter case, wherever they
//   stand.
// Every other header is compared exactly, and one the application received
// that the request did not send is a difference.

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
  // false with `*difference` naming the first header that differs (its
  // place, spelling or value).
  static bool Same(const HeaderList& sent, const HeaderList& received,
                   std::string* difference, Hops hops = Hops::kCompared);

  // What the application is to receive for `sent` when the plug-in sent it
  // as an offer: the offer's Cache-Control is "no-cache", in the place of
  // the request's own or last, since a client that offers the protocol
  // asks for a fresh answer.
  static HeaderList AsOffered(const HeaderList& sent);

  // The application's headers `sent` in the order the protocol carried
  // them, given the headers as they went on the wire: those sent in full
  // in their wire order, those sent as ids at the place of
  // x-TAMbex-Entries in their own order, and the offer's Cache-Control as
  // AsOffered() gives it. Names and values stay as `sent` has them; a
  // header of `sent` the wire carried neither way comes last.
  static HeaderList AsCarried(const HeaderList& sent, const HeaderList& wire);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_REBUILD_CHECK_H_

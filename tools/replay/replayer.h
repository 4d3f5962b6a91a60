// Replays a user's traffic through a session and counts its bytes: plain
// HTTP/1.1, as the plug-in sent it, the protocol's lines in the answers,
// and HPACK on the same requests (per connection, and per origin).

#ifndef TOOLS_REPLAY_REPLAYER_H_
#define TOOLS_REPLAY_REPLAYER_H_

#include "progress_line.h"
#include "replay_request.h"
#include "replay_session.h"
#include "report.h"

namespace tambex_replay {

class Replayer {
 public:
  // Sends every request of `traffic` in order through `session` and returns
  // the figures: per request, connection, file and header name, and in
  // all; `traffic`'s skipped requests and those the session could not
  // send among them (they count in no total). `progress` may be null.
  static Report Run(const Traffic& traffic, ReplaySession& session,
                    ProgressLine* progress);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_REPLAYER_H_

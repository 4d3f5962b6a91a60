// Where the replay sends requests: through the plug-in to the server
// library in this process, or over real sockets to a running server.
//
// A session keeps one connection per connection index, opened with its
// first request and closed with the session. Requests of one connection
// are sent one at a time, in order, each answered before the next, as
// browsers' HTTP/1.1 stacks send them.

#ifndef TOOLS_REPLAY_REPLAY_SESSION_H_
#define TOOLS_REPLAY_REPLAY_SESSION_H_

#include <cstddef>
#include <string>

#include "replay_request.h"

namespace tambex_replay {

// What became of one request.
struct Outcome {
  // Head bytes of every send of the request as the plug-in wrote it (a
  // resend counts again).
  std::size_t protocol_bytes = 0;
  // Bytes of the protocol's "Name: value\r\n" lines in its answers.
  std::size_t response_protocol_bytes = 0;
  // The head bytes of the first send, when it was sent again.
  std::size_t first_send_bytes = 0;
  // The headers of the last send as they went on the wire, the protocol's
  // own among them, and the dictionary header's value in its answer (empty
  // when none): which headers went as ids.
  HeaderList wire;
  std::string dictionary;
  bool resent = false;  // the plug-in asked for it to be sent again
  // It had to go out on a new connection: the server had closed the old.
  bool reconnected = false;
  bool rebuilt = false;  // the application received exactly its request
  std::string problem;   // what differed when not rebuilt
};

class ReplaySession {
 public:
  virtual ~ReplaySession() = default;

  // Sends `request` on its connection and fills `*outcome`. False with
  // `*error` when the request could not be replayed at all (the network
  // failed); the session stays usable.
  virtual bool Play(const ReplayRequest& request, Outcome* outcome,
                    std::string* error) = 0;
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_REPLAY_SESSION_H_

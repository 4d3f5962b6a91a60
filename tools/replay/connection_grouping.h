// Puts the requests of a user's traffic on connections: requests with the
// same connection key share one keep-alive connection, numbered in the
// order their first request is sent. Spreads an origin's requests over
// several connections as a browser does when the input names none.

#ifndef TOOLS_REPLAY_CONNECTION_GROUPING_H_
#define TOOLS_REPLAY_CONNECTION_GROUPING_H_

#include <cstddef>
#include <vector>

#include "replay_request.h"

namespace tambex_replay {

class ConnectionGrouping {
 public:
  // When a request was under way, in milliseconds: from its start until its
  // answer ended.
  struct Busy {
    double start = 0;
    double end = 0;
  };

  // Sets `connection` of every request of `traffic` and fills
  // `traffic->connection_labels` (the label of each connection's first
  // request) and `connection_files`, and marks each connection's last
  // request. Requests keep their order.
  static void Assign(Traffic* traffic);

  // The connection (from 0) each of an origin's requests, given in start
  // order, travels on when a browser opens at most `limit` of them: a
  // request goes to the connection idle longest; when every connection is
  // busy a new one opens while fewer than `limit` exist, else the request
  // waits for the first to be free. A connection is busy from a request's
  // start (or the end of the one before, when it waited) for the request's
  // duration.
  static std::vector<std::size_t> Spread(const std::vector<Busy>& requests,
                                         std::size_t limit);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_CONNECTION_GROUPING_H_

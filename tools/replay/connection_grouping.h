// Puts the requests of a user's traffic on connections: requests with the
// same connection key share one keep-alive connection, numbered in the
// order their first request is sent.

#ifndef TOOLS_REPLAY_CONNECTION_GROUPING_H_
#define TOOLS_REPLAY_CONNECTION_GROUPING_H_

#include "replay_request.h"

namespace tambex_replay {

class ConnectionGrouping {
 public:
  // Sets `connection` of every request of `traffic` and fills
  // `traffic->connection_labels` (the label of each connection's first
  // request). Requests keep their order.
  static void Assign(Traffic* traffic);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_CONNECTION_GROUPING_H_

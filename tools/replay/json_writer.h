// The replay's report for machines, as one JSON object: the run ("input",
// "policy", "server"), "totals" (requests, connections, plain_bytes,
// protocol_bytes, response_protocol_bytes, hpack_bytes, not_rebuilt,
// skipped), "connections" (label and the same byte counts each) and
// "skipped" (where and reason).

#ifndef TOOLS_REPLAY_JSON_WRITER_H_
#define TOOLS_REPLAY_JSON_WRITER_H_

#include <ostream>

#include "report.h"

namespace tambex_replay {

class JsonWriter {
 public:
  static void Write(const Report& report, std::ostream& out);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_JSON_WRITER_H_

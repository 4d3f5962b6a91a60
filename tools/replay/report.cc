#include "report.h"

namespace tambex_replay {

void ByteTotals::Add(const ByteTotals& other) {
  requests += other.requests;
  plain += other.plain;
  protocol += other.protocol;
  response_protocol += other.response_protocol;
  hpack += other.hpack;
}

}  // namespace tambex_replay

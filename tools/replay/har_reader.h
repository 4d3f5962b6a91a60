// Reads HAR 1.2 files, as browsers' developer tools export them, into
// requests to replay.
//
// Entries are taken in start order (startedDateTime; entries that started
// at the same instant keep the file's order). An entry travels on the
// connection its `connection` field names when it has one, else on one
// connection per scheme, host and port. The request line comes from the
// entry's method and URL; Host from the Host header, else an HTTP/2
// ":authority" pseudo-header, else the URL. Responses are not read.

#ifndef TOOLS_REPLAY_HAR_READER_H_
#define TOOLS_REPLAY_HAR_READER_H_

#include <string>

#include <nlohmann/json.hpp>

#include "replay_request.h"

namespace tambex_replay {

class HarReader {
 public:
  // Appends the requests of the HAR document `root` to `out->requests` and
  // the entries it cannot replay (not http or https, a header that cannot
  // go on an HTTP/1.1 wire) to `out->skipped`. False with `*error` set to
  // "NAME: field: problem" when `root` is not HAR (a required member
  // missing or of the wrong type); `out` is then unchanged.
  static bool Read(const std::string& name, const nlohmann::json& root,
                   Traffic* out, std::string* error);

  // Milliseconds since 1970 of an ISO 8601 date and time such as
  // "2026-12-22T19:14:02.123+01:00" (seconds, fraction and zone optional;
  // no zone is UTC). False when `text` is not one.
  static bool ParseDateTime(const std::string& text, double* ms);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_HAR_READER_H_

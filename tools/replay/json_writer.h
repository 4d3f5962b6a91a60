// The replay's report for machines, as one JSON object: the run ("input",
// "policy", "server"), "totals" (requests, connections, the byte counts,
// the savings, which are null when there were no bytes to save on, the
// entries left out by reason and by rule, the skipped ones by reason),
// "files" (each with the same), "connections" and "origins" (label and the
// byte counts each), "headers", "skipped" (where and reason) and "left_out"
// (where, reason and rule).

#ifndef TOOLS_REPLAY_JSON_WRITER_H_
#define TOOLS_REPLAY_JSON_WRITER_H_

#include <cstddef>
#include <ostream>
#include <vector>

#include <nlohmann/json.hpp>

#include "report.h"

namespace tambex_replay {

class JsonWriter {
 public:
  static void Write(const Report& report, std::ostream& out);

  // The pieces the report and a study's lines share: byte counts with
  // their savings, one file's totals (`file` indexes report.files), and
  // the rows per header name.
  static nlohmann::json Counts(const ByteTotals& bytes);
  static nlohmann::json FileTotals(const Report& report, std::size_t file);
  static nlohmann::json Headers(const std::vector<HeaderRow>& rows);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_JSON_WRITER_H_

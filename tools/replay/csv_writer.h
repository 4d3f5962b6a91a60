// The replay's report for spreadsheets: a header row, then one row per
// request replayed, in the order sent, then one per entry not replayed, by
// file and entry, with its reason in `left_out` (from_cache, pushed,
// never_sent, not_an_origin_request, skipped, failed), the rule or the
// reason's kind in `why`, and its byte counts empty (RFC 4180 quoting).
// Per header name instead, one row per name with its bytes.

#ifndef TOOLS_REPLAY_CSV_WRITER_H_
#define TOOLS_REPLAY_CSV_WRITER_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "report.h"

namespace tambex_replay {

class CsvWriter {
 public:
  static void Write(const Report& report, std::ostream& out);
  // The header row of Write, and its rows alone, requests numbered from
  // `first_number`.
  static void WriteHead(std::ostream& out);
  static void WriteRows(const Report& report, std::size_t first_number,
                        std::ostream& out);

  // One row per header name: name, requests, plain_bytes, protocol_bytes,
  // saved, changes, full_after_id; after a header row.
  static void WriteHeaders(const std::vector<HeaderRow>& rows,
                           std::ostream& out);

  // `text` as one CSV field: quoted, with quotes doubled, when it holds a
  // comma, a quote or a line break.
  static std::string Field(const std::string& text);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_CSV_WRITER_H_

// The replay's report for a person: per input file how its requests were
// grouped and what was left out, one line per connection (or per origin)
// with subtotals per file and the total, in readable units, with the
// savings against plain HTTP/1.1; optionally the bytes per header name;
// then what was not rebuilt, failed or skipped.

#ifndef TOOLS_REPLAY_TABLE_WRITER_H_
#define TOOLS_REPLAY_TABLE_WRITER_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "report.h"

namespace tambex_replay {

struct TableOptions {
  bool by_header = false;   // the table per header name too
  bool per_origin = false;  // rows per origin, not per connection
  bool verbose = false;     // every skipped request, not the first ten
};

class TableWriter {
 public:
  // Rows are folded by origin also without `per_origin` beyond this many
  // connections.
  static constexpr std::size_t kMostConnectionRows = 20;

  static void Write(const Report& report, const TableOptions& options,
                    std::ostream& out);
  static void Write(const Report& report, std::ostream& out) {
    Write(report, TableOptions(), out);
  }

  // The table's pieces, for a study's own table: the rows per header
  // name with their key; the heading of the byte columns after a first
  // column `width` wide; one row of them.
  static void WriteHeaders(const std::vector<HeaderRow>& rows,
                           std::ostream& out);
  static void WriteColumns(const std::string& first, std::size_t width,
                           std::ostream& out);
  static void WriteRow(const std::string& label, std::size_t width,
                       const ByteTotals& bytes, std::ostream& out);

  // "941 B", "7.1 kB", "1.25 MB" (powers of 1000).
  static std::string Bytes(std::size_t bytes);
  // What `part` saves against `whole`, as "71%"; "-" when `whole` is 0.
  static std::string Saving(std::size_t part, std::size_t whole);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_TABLE_WRITER_H_

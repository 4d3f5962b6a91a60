// The replay's report for a person: one line per connection and the total,
// in readable units, with the saving against plain HTTP/1.1, then what was
// not rebuilt or skipped.

#ifndef TOOLS_REPLAY_TABLE_WRITER_H_
#define TOOLS_REPLAY_TABLE_WRITER_H_

#include <cstddef>
#include <ostream>
#include <string>

#include "report.h"

namespace tambex_replay {

class TableWriter {
 public:
  static void Write(const Report& report, std::ostream& out);

  // "941 B", "7.1 kB", "1.25 MB" (powers of 1000).
  static std::string Bytes(std::size_t bytes);
  // What `part` saves against `whole`, as "71%"; "-" when `whole` is 0.
  static std::string Saving(std::size_t part, std::size_t whole);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_TABLE_WRITER_H_

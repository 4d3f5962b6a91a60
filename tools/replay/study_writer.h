// A study's output, written as the files finish: as JSON (the files
// streamed into "files" as they come, then the merged figures), as JSON
// lines (a file's record a line, then one totals line), as CSV (a file's
// request rows as it finishes, numbered over the whole study) and as the
// table at the end.

#ifndef TOOLS_REPLAY_STUDY_WRITER_H_
#define TOOLS_REPLAY_STUDY_WRITER_H_

#include <cstddef>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "study.h"
#include "table_writer.h"

namespace tambex_replay {

// What the study ran on, for titles.
struct StudyRun {
  std::string input;  // "5000 files", or the one file's name
  std::string policy;
  std::string server;
  bool include_cache_hits = false;
};

class StudyWriter {
 public:
  // The JSON document, in three steps: its opening up to "files", each
  // file's record (without its header rows, which the study merges) in
  // input order, then the rest: "files_failed" (file and reason),
  // "headers", the run and "totals".
  static void BeginJson(const StudyRun& run, std::ostream& out);
  static void JsonFile(const nlohmann::json& record, std::size_t index,
                       std::ostream& out);
  static void EndJson(const Study& study, const StudyRun& run,
                      std::size_t files, std::ostream& out);

  // The last of the JSON lines: {"totals": ..., "headers": [...],
  // "files_failed": [...]}.
  static nlohmann::json TotalsLine(const Study& study);

  // The table: the run, the totals in bytes, the spread of the saving
  // per page, optionally the rows per header name, then what failed.
  static void Table(const Study& study, const StudyRun& run,
                    const TableOptions& options, std::ostream& out);

  // One line of text for a record (compact; invalid UTF-8 replaced).
  static std::string Line(const nlohmann::json& record);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_STUDY_WRITER_H_

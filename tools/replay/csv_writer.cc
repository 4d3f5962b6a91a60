/*
 * Writes a replay report, or its bytes per header name, as comma-separated rows ending in CRLF.
 * Write puts out the head and then the rows; for several reports WriteHead can be called once and
 * WriteRows for each, with first_number moved on. The columns are laid out by hand in WriteHead
 * and in both output loops of WriteRows, so a column added to one must be added to all three.
 * Names, URLs and other free text go through Field.
 */
#include "csv_writer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "entry_classifier.h"

namespace tambex_replay {

std::string CsvWriter::Field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // A quote is written twice and the whole is wrapped in quotes: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

namespace {

// An entry not replayed, in the request rows' columns.
struct Unreplayed {
  std::size_t file;
  std::size_t entry;
  std::string method;
  std::string url;
  std::string left_out;
  std::string why;
};

}  // namespace

void CsvWriter::Write(const Report& report, std::ostream& out) {
  WriteHead(out);
  WriteRows(report, 1, out);
}

void CsvWriter::WriteHead(std::ostream& out) {
  out << "request,file,entry,connection,method,url,plain_bytes,"
         "protocol_bytes,response_protocol_bytes,hpack_bytes,"
         "hpack_per_origin_bytes,resent,rebuilt,from_cache,proxied,"
         "left_out,why\r\n";
}

void CsvWriter::WriteHeaders(const std::vector<HeaderRow>& rows,
                             std::ostream& out) {
  out << "header,requests,plain_bytes,protocol_bytes,saved,changes,"
         "full_after_id\r\n";
  for (const HeaderRow& row : rows) {
    out << Field(row.name) << "," << row.requests << "," << row.plain << ","
        << row.protocol << ",";
    // With no plain bytes there is nothing to take a share of, so `saved` stays empty; the comma
    // after it is written below either way.
    if (row.plain != 0) {
      char saved[32];
      std::snprintf(saved, sizeof saved, "%.6f",
                    Saved(row.protocol, row.plain));
      out << saved;
    }
    out << "," << row.changes << "," << row.full_after_id << "\r\n";
  }
}

void CsvWriter::WriteRows(const Report& report, std::size_t first_number,
                          std::ostream& out) {
  for (const RequestRow& row : report.requests) {
    // With first_number 1 the number is unchanged; with 11, row.number 3 is written as 13.
    out << row.number - 1 + first_number << ","
        << Field(report.files[row.file].input.name) << "," << row.entry << ","
        << Field(report.connections[row.connection].label) << ","
        << Field(row.method) << "," << Field(row.url) << "," << row.bytes.plain
        << "," << row.bytes.protocol << "," << row.bytes.response_protocol
        << "," << row.bytes.hpack << "," << row.bytes.hpack_per_origin << ","
        << (row.resent ? "yes" : "no") << "," << (row.rebuilt ? "yes" : "no")
        << "," << (row.from_cache ? "yes" : "no") << ","
        << (row.proxied ? "yes" : "no") << ",,\r\n";
  }
  std::vector<Unreplayed> rows;
  for (const LeftOutEntry& entry : report.left_out) {
    rows.push_back({entry.file, entry.entry, entry.method, entry.url,
                    EntryClassifier::Name(entry.reason), entry.rule});
  }
  for (const SkippedRequest& skipped : report.skipped) {
    rows.push_back({skipped.file, skipped.entry, "", "",
                    skipped.failed ? "failed" : "skipped", skipped.kind});
  }
  // Merges the two lists by file and entry; being stable, the sort keeps left-out entries before
  // skipped ones where both are equal.
  std::stable_sort(
      rows.begin(), rows.end(), [](const Unreplayed& a, const Unreplayed& b) {
        return a.file != b.file ? a.file < b.file : a.entry < b.entry;
      });
  for (const Unreplayed& row : rows) {
    // The long run of commas leaves the five byte counts, resent and rebuilt empty, which brings
    // from_cache under its heading.
    out << "," << Field(report.files[row.file].input.name) << "," << row.entry
        << ",," << Field(row.method) << "," << Field(row.url) << ",,,,,,,,"
        << (row.left_out == "from_cache" ? "yes" : "no") << ",," << row.left_out
        << "," << Field(row.why) << "\r\n";
  }
}

}  // namespace tambex_replay

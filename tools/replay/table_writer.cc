/*
 * Prints the replay's report as aligned plain text. Write first settles whether rows stand for
 * connections or origins and how wide the label column is, because the heading and the rows must
 * be padded alike. It then prints a summary per input, the rows with subtotals and total, and last
 * the problems and verdicts. Line lays out the byte figures both for Write and, through WriteRow,
 * for a caller's own table. Bytes and Saving format the figures here and in the SVG legend, so
 * table and plot read the same.
 */
#include "table_writer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tambex_replay {

namespace {

// How many problems of each kind the table lists before it summarises,
// unless asked for all.
constexpr std::size_t kListed = 10;
// The widest label sets its column's width, but only up to this many characters; Fit shortens
// longer ones.
constexpr std::size_t kLabelWidth = 52;

// Keeps the start of the text: at width 52, a label of 60 characters becomes its first 49 and the
// dots. When text is too long, width must be at least 3, or the unsigned subtraction wraps round.
std::string Fit(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  return text.substr(0, width - 3) + "...";
}

// Pads but never cuts, so a longer text pushes the rest of its row to the right; labels therefore
// go through Fit first. The comparison keeps the unsigned subtraction from wrapping round.
std::string Cell(const std::string& text, std::size_t width, bool left) {
  std::string padding(text.size() < width ? width - text.size() : 0, ' ');
  return left ? text + padding : padding + text;
}

// A file's row label: "subtotal NAME" with the name without its folders.
std::string SubtotalLabel(const std::string& name) {
  // Write uses this both to measure the label column and to print the row, so the two agree on the
  // length.
  std::string::size_type slash = name.rfind('/');
  return "subtotal " +
         (slash == std::string::npos ? name : name.substr(slash + 1));
}

// Zero takes the plural: "0 requests", "1 request", "2 requests".
std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The widths of the cells are echoed by the spacing in the heading strings of WriteColumns and
// Write, so a changed or added column must be changed in all three places. The savings are worked
// out from net(), the same figure the net column shows.
void Line(std::ostream& out, const std::string& label, std::size_t width,
          const ByteTotals& bytes) {
  out << Cell(Fit(label, width), width, true) << " "
      << Cell(std::to_string(bytes.requests), 8, false) << " "
      << Cell(TableWriter::Bytes(bytes.plain), 9, false) << " "
      << Cell(TableWriter::Bytes(bytes.net()), 9, false) << " "
      << Cell(TableWriter::Bytes(bytes.hpack), 9, false) << " "
      << Cell(TableWriter::Bytes(bytes.hpack_per_origin), 9, false) << " "
      << Cell(TableWriter::Saving(bytes.net(), bytes.plain), 9, false) << " "
      << Cell(TableWriter::Saving(bytes.hpack, bytes.plain), 11, false) << " "
      << Cell(TableWriter::Saving(bytes.hpack_per_origin, bytes.plain), 11,
              false)
      << "\n";
}

// What one file was and how it was read, and what of it was not replayed.
void FileLine(std::ostream& out, const Report& report, std::size_t index) {
  // The index must be a valid position in report.files. The lines after the first two appear only
  // when their count is not zero, so an ordinary file takes two lines.
  const FileRow& file = report.files[index];
  const InputFile& input = file.input;
  const bool include_cache = report.include_cache_hits;
  out << input.name << ": "
      << Plural(file.bytes.requests, "request", "requests") << " of "
      << Plural(input.entries, "entry", "entries") << " on "
      << Plural(file.connections, "connection", "connections") << "\n"
      << "  grouping: " << input.grouping << "\n";
  // The reason depends on whether cache hits were replayed, so the flag is passed along with the
  // counts.
  if (file.bytes.requests == 0) {
    out << "  nothing replayed: "
        << UnreplayedInWords(input, file.skipped, include_cache) << "\n";
  }
  if (input.from_cache > 0) {
    out << "  browser-cache hits: " << input.from_cache
        << (include_cache ? " (replayed: --include-cache-hits)"
                          : " left out (they went on no connection; "
                            "--include-cache-hits replays them)")
        << "\n";
  }
  if (input.pushed > 0) {
    out << "  server pushes: " << input.pushed
        << " left out (the browser never sent them)\n";
  }
  if (input.never_sent > 0) {
    out << "  never sent: " << input.never_sent
        << " left out (blocked, failed before the network, or no request "
           "headers)\n";
  }
  if (input.not_an_origin_request > 0) {
    out << "  not requests to an origin: " << input.not_an_origin_request
        << " left out (CONNECT tunnels, WebSockets)\n";
  }
  if (file.skipped > 0) {
    out << "  skipped: " << file.skipped << " (";
    const auto kinds = SkippedByKind(report, &index);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // A pair holds the kind first and its count second, and is printed the other way round, with
      // semicolons only between pairs.
      out << (i == 0 ? "" : "; ") << kinds[i].second << " " << kinds[i].first;
    }
    out << ")\n";
  }
  if (file.reconnects > 0) {
    out << "  reconnects: " << file.reconnects
        << " (the server closed a connection; requests after it offered "
           "again)\n";
  }
  if (input.proxied > 0) {
    out << "  through a proxy: " << input.proxied
        << " (Forwarded, X-Forwarded-For or Via: servers never compress "
           "these)\n";
  }
}

// Prints the rows in the order given, without sorting or dropping any.
void HeaderTable(const std::vector<HeaderRow>& rows, std::ostream& out) {
  // Starts at the heading's own length, so short names cannot make the column narrower than its
  // title.
  std::size_t width = std::string("header").size();
  for (const HeaderRow& row : rows) {
    width = std::max(width, std::min(row.name.size(), kLabelWidth));
  }
  out << "\n"
      << Cell("header", width, true)
      << " requests     plain       net     saved   changed  full after id\n";
  for (const HeaderRow& row : rows) {
    out << Cell(Fit(row.name, width), width, true) << " "
        << Cell(std::to_string(row.requests), 8, false) << " "
        << Cell(TableWriter::Bytes(row.plain), 9, false) << " "
        << Cell(TableWriter::Bytes(row.protocol), 9, false) << " "
        << Cell(TableWriter::Saving(row.protocol, row.plain), 9, false) << " "
        << Cell(std::to_string(row.changes), 9, false) << " "
        << Cell(std::to_string(row.full_after_id), 14, false) << "\n";
  }
  out << "net: the header's lines in full and its ids in the entries list, as "
         "sent; changed:\nrequests whose value differed from the one before "
         "on their connection; full after\nid: sent in full after it had "
         "gone as an id there. \"(protocol)\": the offers, the\nentries "
         "header's own bytes, the answers' lines and first sends of requests "
         "sent\ntwice.\n";
}

}  // namespace

// Opens the file-local HeaderTable to other writers, so their table has the same columns and key
// as the one in Write.
void TableWriter::WriteHeaders(const std::vector<HeaderRow>& rows,
                               std::ostream& out) {
  HeaderTable(rows, out);
}

// Pass the same width here and to WriteRow, or heading and figures will not line up. Write prints
// the same heading text itself, so keep the two alike.
void TableWriter::WriteColumns(const std::string& first, std::size_t width,
                               std::ostream& out) {
  out << Cell(first, width, true)
      << " requests     plain       net     HPACK HPACK/org net saved "
         "HPACK saved  HPACK/org\n";
}

// Labels longer than width are shortened with dots, so width must be at least 3 for them.
void TableWriter::WriteRow(const std::string& label, std::size_t width,
                           const ByteTotals& bytes, std::ostream& out) {
  Line(out, label, width, bytes);
}

std::string TableWriter::Bytes(std::size_t bytes) {
  char text[32];
  // Under 1000 the count is exact and has no decimals. Above that, dividing by a double keeps the
  // fraction: 12345 prints as "12.3 kB".
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%zu B", bytes);
  } else if (bytes < 1000000) {
    std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.2f MB", bytes / 1e6);
  }
  return text;
}

std::string TableWriter::Saving(std::size_t part, std::size_t whole) {
  // With nothing to compare against there is no percentage, so Saved is not asked for one.
  if (whole == 0) return "-";
  char text[32];
  // Saved gives a fraction; it is printed as a whole percent.
  std::snprintf(text, sizeof text, "%.0f%%", 100.0 * Saved(part, whole));
  return text;
}

void TableWriter::Write(const Report& report, const TableOptions& options,
                        std::ostream& out) {
  // Counts only connections that carried a request. Idle ones neither push the table over the row
  // limit nor show up in the summary's count.
  std::size_t used = 0;
  for (const ConnectionRow& connection : report.connections) {
    if (connection.bytes.requests > 0) ++used;
  }
  // The limit itself still fits: 20 used connections get a row each, while 21 are folded.
  const bool fold = options.per_origin || used > kMostConnectionRows;
  std::vector<ConnectionRow> rows;
  if (fold) {
    // Folding is given the full list, idle connections included; the other branch filters them out
    // itself.
    rows = FoldByOrigin(report.connections);
  } else {
    for (const ConnectionRow& row : report.connections) {
      if (row.bytes.requests > 0) rows.push_back(row);
    }
  }
  // The width must be final before the heading is printed. It starts at 6 for "origin" or 10 for
  // "connection", so the "total" label fits too, and grows with the labels below.
  std::size_t width = std::string(fold ? "origin" : "connection").size();
  for (const ConnectionRow& row : rows) {
    width = std::max(width, std::min(row.label.size(), kLabelWidth));
  }
  // With a single file there are no subtotals, and their labels must not widen the column either.
  const bool subtotals = report.files.size() > 1;
  for (const FileRow& file : report.files) {
    if (!subtotals) break;
    width = std::max(
        width, std::min(SubtotalLabel(file.input.name).size(), kLabelWidth));
  }

  out << report.input << ": "
      << Plural(report.totals.requests, "request", "requests") << " on "
      << Plural(used, "connection", "connections") << ", "
      << (report.policy.empty() ? "" : "policy " + report.policy + ", ")
      << report.server << "\n";
  // Counted while the file lines are printed, so the note on empty inputs can only follow them.
  std::size_t nothing = 0;
  for (std::size_t f = 0; f < report.files.size(); ++f) {
    FileLine(out, report, f);
    if (report.files[f].bytes.requests == 0) ++nothing;
  }
  if (nothing > 0) {
    out << "(" << nothing << " of " << report.files.size()
        << " inputs had nothing replayed)\n";
  }
  // Said only when the row limit caused the folding; a user who asked for it needs no explanation.
  // The number is that of the connections, not of the rows left after folding.
  if (fold && !options.per_origin) {
    out << "(" << used << " connections: rows folded by origin; "
        << "--per-origin does so always)\n";
  }
  out << "\n"
      << Cell(fold ? "origin" : "connection", width, true)
      << " requests     plain       net     HPACK HPACK/org net saved "
         "HPACK saved  HPACK/org\n";
  // Going through all the rows once per file puts each file's rows together above its subtotal and
  // keeps their order within the file. A row is printed only if its file index matches, so folded
  // rows need a valid one too.
  for (std::size_t f = 0; f < report.files.size(); ++f) {
    for (const ConnectionRow& row : rows) {
      if (row.file == f) Line(out, row.label, width, row.bytes);
    }
    if (subtotals) {
      Line(out, SubtotalLabel(report.files[f].input.name), width,
           report.files[f].bytes);
    }
  }
  // Taken from the report, not added up from the rows printed.
  Line(out, "total", width, report.totals);
  out << "\nplain: the request heads as HTTP/1.1; net: as the plug-in sent "
         "them, plus the\nprotocol's lines in the answers. HPACK: nghttp2, "
         "one 4,096-byte table per\nconnection as grouped; HPACK/org: one per "
         "origin, as HTTP/2 runs it; both with\nCookie split into crumbs. "
         "Saved: against plain.\n";
  if (options.by_header) HeaderTable(report.headers, out);
  out << "\n";

  if (report.failed != 0) {
    out << report.failed << " requests FAILED over the sockets:\n";
    std::size_t listed = 0;
    // report.skipped holds two kinds of entry, told apart by the failed flag: this loop lists the
    // failed ones, and the last loop of the method lists the rest.
    for (const SkippedRequest& skipped : report.skipped) {
      if (!skipped.failed) continue;
      // The count goes up after the comparison, so ten entries are printed and an eleventh brings
      // the hint instead. With exactly ten there is no hint.
      if (listed++ == kListed && !options.verbose) {
        out << "  ... (--verbose lists them all)\n";
        break;
      }
      out << "  " << skipped.where << ": " << skipped.reason << "\n";
    }
  }
  if (report.reconnects != 0) {
    out << report.reconnects
        << " requests had to open a new connection: the server had closed "
           "the old one.\n";
  }
  if (report.not_rebuilt != 0) {
    out << report.not_rebuilt
        << " requests did NOT reach the application as sent:\n";
    std::size_t listed = 0;
    for (const RequestRow& row : report.requests) {
      // Rows that arrived intact are passed over before counting, so they do not use up the limit.
      if (row.rebuilt) continue;
      if (listed++ == kListed && !options.verbose) {
        out << "  ... (--verbose lists them all)\n";
        break;
      }
      // A long URL is cut to its first 57 characters and the dots.
      out << "  " << row.where << " (" << row.method << " " << Fit(row.url, 60)
          << "): " << row.problem << "\n";
    }
  }
  if (report.arrived()) {
    out << "Every request reached the application exactly as sent.\n";
  } else {
    out << "NOT every request reached the application as sent: "
        << report.not_rebuilt << " arrived altered, " << report.failed
        << " got no echo.\n";
  }
  // Both branches need compared, so a report that was not compared says nothing here. An empty
  // difference means that the figures agree.
  if (report.compared && report.difference.empty()) {
    out << "The figures equal those of the replay in process.\n";
  } else if (report.compared) {
    out << "The figures differ from the replay in process"
        << (report.strict_figures
                ? " (a failure, by --strict-figures): "
                : " (the server's own choice; --strict-figures fails it): ")
        << report.difference << "\n";
  }
  // The subtraction is unsigned, so it relies on each failed request having its own entry in
  // skipped: 5 entries with 2 failed leave 3.
  const std::size_t unreadable = report.skipped.size() - report.failed;
  if (unreadable != 0) {
    out << unreadable << " requests skipped:\n";
    std::size_t listed = 0;
    for (const SkippedRequest& skipped : report.skipped) {
      if (skipped.failed) continue;
      if (listed++ == kListed && !options.verbose) {
        out << "  ... (--verbose lists them all)\n";
        break;
      }
      out << "  " << skipped.where << ": " << skipped.reason << "\n";
    }
  }
}

}  // namespace tambex_replay

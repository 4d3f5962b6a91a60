/*
 * Renders a study and its records as text. The JSON document goes to the stream in pieces, so
 * BeginJson, JsonFile and EndJson must be called in that order to leave it well formed, while
 * TotalsLine, Line and Table stand alone. The merged figures are read from the Study, which is not
 * changed here.
 */
#include "study_writer.h"

#include <cstdio>

#include "json_writer.h"

namespace tambex_replay {

namespace {

using nlohmann::json;

// Without the replace handler dump throws on a string that is not valid UTF-8, which a recorded
// header value may be. An indent of -1 gives one compact line.
std::string Dump(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// `text` with every line after the first indented by `spaces`.
std::string Indented(const std::string& text, std::size_t spaces) {
  // Padding after a newline cannot alter a value: JSON escapes newlines within strings, so those
  // met in a dump are layout.
  std::string out;
  const std::string pad(spaces, ' ');
  for (char c : text) {
    out += c;
    if (c == '\n') out += pad;
  }
  return out;
}

json FailedList(const Study& study) {
  json failed = json::array();
  for (const auto& file : study.files_failed()) {
    failed.push_back({{"name", file.first}, {"reason", file.second}});
  }
  return failed;
}

// A fraction of 0.4567 gives "45.7%".
std::string Percent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100 * fraction);
  return text;
}

}  // namespace

std::string StudyWriter::Line(const json& record) { return Dump(record, -1); }

void StudyWriter::BeginJson(const StudyRun& run, std::ostream& out) {
  out << "{\n  \"cache_hits_included\": "
      << (run.include_cache_hits ? "true" : "false") << ",\n  \"files\": [";
}

void StudyWriter::JsonFile(const json& record, std::size_t index,
                           std::ostream& out) {
  // Erases from a copy, so the caller's record keeps its header rows, which Study::Add reads.
  json file = record;
  file.erase("headers");
  // The comma goes before a file, not after it, since whether another will follow is not known
  // here; `index` must be 0 for the first file and for no other.
  out << (index == 0 ? "\n    " : ",\n    ") << Indented(Dump(file, 2), 4);
}

void StudyWriter::EndJson(const Study& study, const StudyRun& run,
                          std::size_t files, std::ostream& out) {
  // With no files the array closes on the line that opened it, as "[]".
  out << (files == 0 ? "]" : "\n  ]");
  const json rest = {{"files_failed", FailedList(study)},
                     {"headers", JsonWriter::Headers(study.Headers())},
                     {"input", run.input},
                     {"policy", run.policy},
                     {"server", run.server},
                     {"totals", study.Totals()}};
  // The rest's members go on after "files", in the same layout.
  const std::string text = Dump(rest, 2);
  // The dump starts with "{" and a newline; dropping these two characters leaves the members
  // indented by two and the final "}", which closes the object BeginJson opened.
  out << ",\n" << text.substr(2) << "\n";
}

json StudyWriter::TotalsLine(const Study& study) {
  return {{"totals", study.Totals()},
          {"headers", JsonWriter::Headers(study.Headers())},
          {"files_failed", FailedList(study)}};
}

void StudyWriter::Table(const Study& study, const StudyRun& run,
                        const TableOptions& options, std::ostream& out) {
  const ByteTotals& bytes = study.bytes();
  out << run.input << ": " << bytes.requests << " requests, policy "
      << run.policy << ", " << run.server << "\n"
      << "  " << study.files_replayed() << " replayed, "
      << study.files_with_nothing() << " with nothing to replay, "
      << study.files_failed().size() << " failed\n\n";
  const std::size_t width = 24;
  TableWriter::WriteColumns("", width, out);
  TableWriter::WriteRow("total", width, bytes, out);

  const std::size_t pages = study.protocol_savings().size();
  char heading[128];
  // The heading's 28 columns match the rows' two blanks plus 26, so the figures stand under their
  // titles.
  std::snprintf(
      heading, sizeof heading, "%-28s %8s %8s %8s\n",
      ("saving per page, " + std::to_string(pages) + " pages").c_str(), "p10",
      "median", "p90");
  out << "\n" << heading;
  const struct {
    const char* label;
    const std::vector<double>* values;
  } rows[] = {{"the protocol, net", &study.protocol_savings()},
              {"HPACK per connection", &study.hpack_savings()},
              {"HPACK per origin", &study.hpack_origin_savings()}};
  for (const auto& row : rows) {
    if (row.values->empty()) continue;
    const SavingSpread spread = Study::Spread(*row.values);
    char line[128];
    std::snprintf(line, sizeof line, "  %-26s %8s %8s %8s\n", row.label,
                  Percent(spread.p10).c_str(), Percent(spread.median).c_str(),
                  Percent(spread.p90).c_str());
    out << line;
  }
  out << "\nplain: the request heads as HTTP/1.1; net: as the plug-in sent "
         "them, plus the\nprotocol's lines in the answers. HPACK: nghttp2, "
         "one table per connection as\ngrouped, and one per origin. A page: "
         "one input file.\n";
  if (options.by_header) TableWriter::WriteHeaders(study.Headers(), out);
  out << "\n";
  // The number covers the whole study while problems() keeps the first few lines, so fewer lines
  // may follow than it says.
  if (study.not_rebuilt() + study.failed_requests() != 0) {
    out << study.not_rebuilt() + study.failed_requests()
        << " requests did NOT reach the application as sent:\n";
    for (const std::string& line : study.problems()) {
      out << "  " << line << "\n";
    }
  } else if (study.files_replayed() > 0) {
    out << "Every request reached the application exactly as sent.\n";
  }
  if (!study.files_failed().empty()) {
    out << study.files_failed().size() << " inputs failed:\n";
    std::size_t listed = 0;
    for (const auto& file : study.files_failed()) {
      // The post-increment compares how many were listed before this one, so ten reasons appear
      // and an eleventh file brings the hint instead.
      if (listed++ == 10 && !options.verbose) {
        out << "  ... (--verbose lists them all; the JSON has them too)\n";
        break;
      }
      out << "  " << file.second << "\n";
    }
  }
}

}  // namespace tambex_replay

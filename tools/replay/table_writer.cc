#include "table_writer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tambex_replay {

namespace {

// How many problems of each kind the table lists before it summarises.
constexpr std::size_t kListed = 10;
constexpr std::size_t kLabelWidth = 44;

std::string Fit(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  return text.substr(0, width - 3) + "...";
}

std::string Cell(const std::string& text, std::size_t width, bool left) {
  std::string padding(text.size() < width ? width - text.size() : 0, ' ');
  return left ? text + padding : padding + text;
}

void Line(std::ostream& out, const std::string& label, std::size_t width,
          const ByteTotals& bytes) {
  out << Cell(Fit(label, width), width, true) << " "
      << Cell(std::to_string(bytes.requests), 8, false) << " "
      << Cell(TableWriter::Bytes(bytes.plain), 9, false) << " "
      << Cell(TableWriter::Bytes(bytes.protocol), 9, false) << " "
      << Cell(TableWriter::Bytes(bytes.net()), 9, false) << " "
      << Cell(TableWriter::Bytes(bytes.hpack), 9, false) << " "
      << Cell(TableWriter::Saving(bytes.net(), bytes.plain), 9, false) << " "
      << Cell(TableWriter::Saving(bytes.hpack, bytes.plain), 11, false)
      << "\n";
}

}  // namespace

std::string TableWriter::Bytes(std::size_t bytes) {
  char text[32];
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
  if (whole == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f%%",
                100.0 * (1.0 - double(part) / double(whole)));
  return text;
}

void TableWriter::Write(const Report& report, std::ostream& out) {
  std::size_t used = 0, width = std::string("connection").size();
  for (const ConnectionRow& connection : report.connections) {
    if (connection.bytes.requests == 0) continue;
    ++used;
    width = std::max(width, std::min(connection.label.size(), kLabelWidth));
  }
  out << report.input << ": " << report.totals.requests << " requests on "
      << used << (used == 1 ? " connection" : " connections") << ", "
      << (report.policy.empty() ? "" : "policy " + report.policy + ", ")
      << report.server << "\n\n";
  out << Cell("connection", width, true)
      << " requests     plain  protocol       net     HPACK net saved "
         "HPACK saved\n";
  for (const ConnectionRow& connection : report.connections) {
    if (connection.bytes.requests > 0) {
      Line(out, connection.label, width, connection.bytes);
    }
  }
  Line(out, "total", width, report.totals);
  out << "\nplain: the request heads as HTTP/1.1; protocol: as the plug-in "
         "sent them;\nnet: protocol plus the protocol's header lines in the "
         "answers; HPACK: nghttp2,\none 4,096-byte table per connection. "
         "Saved: against plain.\n";

  if (report.failed != 0) {
    out << report.failed
        << " requests did NOT come back from the server (listed as skipped "
           "below).\n";
  }
  if (report.not_rebuilt == 0) {
    if (report.failed == 0) {
      out << "Every request reached the application exactly as sent.\n";
    }
  } else {
    out << report.not_rebuilt
        << " requests did NOT reach the application as sent:\n";
    std::size_t listed = 0;
    for (const RequestRow& row : report.requests) {
      if (row.rebuilt) continue;
      if (listed++ == kListed) {
        out << "  ...\n";
        break;
      }
      out << "  request " << row.number << " (" << row.method << " "
          << Fit(row.url, 60) << "): " << row.problem << "\n";
    }
  }
  if (!report.skipped.empty()) {
    out << report.skipped.size() << " requests skipped:\n";
    for (std::size_t i = 0; i < report.skipped.size(); ++i) {
      if (i == kListed) {
        out << "  ...\n";
        break;
      }
      out << "  " << report.skipped[i].where << ": "
          << report.skipped[i].reason << "\n";
    }
  }
}

}  // namespace tambex_replay

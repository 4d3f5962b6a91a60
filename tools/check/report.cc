/*
 * Turns the outcomes of a run into a verdict, an exit status and three written forms. Count feeds
 * Verdict and the totals in every form, and ExitStatus maps the word Verdict returns to a number,
 * so the process status agrees with the word that text and JSON show. JUnit XML has no field for
 * the verdict and shows the outcome through its failure and skipped totals. Text and XML pass
 * through Note, Json or Xml on the way out where they need a suffix, quoting or escaping. The
 * report is only read, and cases keep the order of runs.
 */
#include "report.h"

#include <cstdio>

namespace tambex_check {
namespace {

// These words are data as well as display: they become the "result" values in JSON and the start
// of a skipped message in JUnit. The switch has no default, so a compiler that checks enum
// switches can point here when Result gains a value.
const char* Name(Result result) {
  switch (result) {
    case Result::kPass:
      return "pass";
    case Result::kFail:
      return "fail";
    case Result::kSkip:
      return "skip";
    case Result::kNotRun:
      return "not run";
    case Result::kStopped:
      return "stopped";
  }
  return "";
}

// " (on try 2, after the server stopped the protocol)" for a case that
// came through only after stops; a pass's note otherwise.
std::string Note(const Outcome& outcome) {
  std::string note = outcome.detail;
  // A first try adds nothing, so a pass without detail gets an empty note and its line ends at the
  // title. Detail "x" with tries 3 gives " (x; on try 3, after the server stopped the protocol)".
  if (outcome.tries > 1) {
    if (!note.empty()) note += "; ";
    note += "on try " + std::to_string(outcome.tries) +
            ", after the server stopped the protocol";
  }
  return note.empty() ? "" : " (" + note + ")";
}

// Returns the whole literal with its quotes, so callers add none. The loop reads unsigned char
// because a signed byte from 0x80 up would be negative and pass the test for control characters;
// such bytes go through unchanged.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Fits both element text and attributes in double quotes. An apostrophe needs no escape because no
// attribute here is written in single quotes.
std::string Xml(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // XML 1.0 has no way to carry most control characters, even escaped, so they are dropped.
        // Line breaks go too: "a", newline, "b" comes out as "ab".
        if (c >= 0x20 || c == '\t') out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

int Report::Count(Result result) const {
  int n = 0;
  for (const CaseRun& run : runs) n += run.outcome.result == result;
  return n;
}

std::string Report::Verdict() const {
  // Failure is tested before the incomplete results, so one failed case among five skipped ones
  // still gives "fail". A report with no runs that speaks the protocol falls through to "pass".
  if (!speaks_protocol || Count(Result::kFail) + Count(Result::kNotRun) > 0)
    return "fail";
  if (Count(Result::kSkip) + Count(Result::kStopped) > 0) return "incomplete";
  return "pass";
}

int Report::ExitStatus() const {
  const std::string verdict = Verdict();
  return verdict == "pass" ? 0 : verdict == "fail" ? 1 : 3;
}

void WriteText(const Report& report, std::ostream& out) {
  // Nothing else is written in this case: no case lines and no summary line.
  if (!report.speaks_protocol) {
    out << "✘ " << report.server
        << " does not speak the protocol: " << report.not_protocol << "\n";
    return;
  }
  if (!report.echo) {
    out << "note: " << report.server << " does not echo requests in the echo "
        << "format; the cases that need to see what the application got are "
        << "skipped\n";
  }
  for (const CaseRun& run : report.runs) {
    // The run only points at its case, so the pointer must be set and the CheckCase must outlive
    // the report.
    const CheckCase& c = *run.check;
    switch (run.outcome.result) {
      case Result::kPass:
        // Only a pass goes through Note; the other results print their detail bare and leave out
        // the number of tries.
        out << "✔ " << c.id << " " << c.title << Note(run.outcome) << "\n";
        break;
      case Result::kFail:
        out << "✘ " << c.id << " " << c.title << ": " << run.outcome.detail
            << "\n    a server that breaks this lets happen: " << c.risk
            << "\n";
        break;
      case Result::kSkip:
        out << "- " << c.id << " " << c.title
            << ": skipped: " << run.outcome.detail << "\n";
        break;
      case Result::kNotRun:
        out << "- " << c.id << " " << c.title
            << ": not run: " << run.outcome.detail << "\n";
        break;
      case Result::kStopped:
        out << "~ " << c.id << " " << c.title
            << ": stopped by the server: " << run.outcome.detail << "\n";
        break;
    }
  }
  out << report.Verdict() << ": " << report.Count(Result::kPass) << " passed, "
      << report.Count(Result::kFail) << " failed, "
      << report.Count(Result::kSkip) << " skipped";
  // These two totals appear only when they are above zero, while passed, failed and skipped are
  // printed even at 0.
  if (report.Count(Result::kNotRun) > 0)
    out << ", " << report.Count(Result::kNotRun) << " not run";
  if (report.Count(Result::kStopped) > 0)
    out << ", " << report.Count(Result::kStopped) << " stopped by the server";
  out << " of " << report.runs.size() << " cases against " << report.server
      << "\n";
}

void WriteJson(const Report& report, std::ostream& out) {
  out << "{\"server\": " << Json(report.server) << ", \"speaks_protocol\": "
      << (report.speaks_protocol ? "true" : "false");
  // The "why" key exists only in this case, so a reader of the JSON must treat it as optional.
  if (!report.speaks_protocol)
    out << ", \"why\": " << Json(report.not_protocol);
  out << ", \"echo\": " << (report.echo ? "true" : "false")
      << ", \"verdict\": " << Json(report.Verdict())
      << ", \"passed\": " << report.Count(Result::kPass)
      << ", \"failed\": " << report.Count(Result::kFail)
      << ", \"skipped\": " << report.Count(Result::kSkip)
      << ", \"not_run\": " << report.Count(Result::kNotRun)
      << ", \"stopped\": " << report.Count(Result::kStopped)
      << ", \"cases\": [";
  for (std::size_t i = 0; i < report.runs.size(); ++i) {
    const CaseRun& run = report.runs[i];
    // The comma goes before each object but the first, since JSON allows none after the last. With
    // no runs the array closes empty.
    out << (i ? ",\n  " : "\n  ") << "{\"id\": " << Json(run.check->id)
        << ", \"group\": " << Json(run.check->group)
        << ", \"title\": " << Json(run.check->title)
        << ", \"result\": " << Json(Name(run.outcome.result))
        << ", \"detail\": " << Json(run.outcome.detail)
        << ", \"after\": " << Json(run.outcome.after)
        << ", \"tries\": " << run.outcome.tries
        << ", \"risk\": " << Json(run.check->risk) << "}";
  }
  out << "]}\n";
}

void WriteJunit(const Report& report, std::ostream& out) {
  // The suite's time stands in its opening tag, so it must be summed before the first case is
  // written.
  double seconds = 0;
  for (const CaseRun& run : report.runs) seconds += run.seconds;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<testsuites>\n<testsuite name=\"tambex-check " << Xml(report.server)
      << "\" tests=\"" << report.runs.size() << "\" failures=\""
      << report.Count(Result::kFail) + (report.speaks_protocol ? 0 : 1)
      << "\" skipped=\""
      << report.Count(Result::kSkip) + report.Count(Result::kNotRun) +
             report.Count(Result::kStopped)
      << "\" time=\"" << seconds << "\">\n";
  // This failure belongs to no case, so it gets a testcase element of its own, which matches the 1
  // added to the failures total above.
  if (!report.speaks_protocol) {
    out << "  <testcase classname=\"tambex-check\" name=\"protocol\">"
        << "<failure message=\"" << Xml(report.not_protocol)
        << "\"/></testcase>\n";
  }
  for (const CaseRun& run : report.runs) {
    out << "  <testcase classname=\"tambex-check." << run.check->group
        << "\" name=\"" << run.check->id << " " << Xml(run.check->title)
        << "\" time=\"" << run.seconds << "\"";
    // JUnit has one element for a case without a result, so skipped, not run and stopped share it,
    // and the name at the start of the message tells them apart.
    if (run.outcome.result == Result::kPass) {
      out << "/>\n";
    } else if (run.outcome.result != Result::kFail) {
      out << "><skipped message=\"" << Name(run.outcome.result) << ": "
          << Xml(run.outcome.detail) << "\"/></testcase>\n";
    } else {
      out << "><failure message=\"" << Xml(run.outcome.detail) << "\">"
          << Xml(run.check->risk) << "</failure></testcase>\n";
    }
  }
  out << "</testsuite>\n</testsuites>\n";
}

}  // namespace tambex_check

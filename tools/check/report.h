// What a run found, and the three forms it is written in: one line per
// case for a terminal, JSON, and JUnit XML for CI systems.

#ifndef TOOLS_CHECK_REPORT_H_
#define TOOLS_CHECK_REPORT_H_

#include <ostream>
#include <string>
#include <vector>

#include "check_case.h"

namespace tambex_check {

struct CaseRun {
  const CheckCase* check;
  Outcome outcome;
  double seconds = 0;
};

struct Report {
  std::string server;  // HOST:PORT
  bool speaks_protocol = true;
  std::string not_protocol;  // why not, when it does not
  bool echo = false;
  std::vector<CaseRun> runs;

  int Count(Result result) const;
  // "pass" when every case ran and passed, "fail" when one failed (or the
  // server does not speak the protocol), "incomplete" when none failed but
  // some were skipped, not run or stopped by the server every time.
  std::string Verdict() const;
  // 0 pass, 1 fail, 3 incomplete (2 is the command line's or the network's).
  int ExitStatus() const;
};

// "✔ 3.2 title" per case, "✘ 3.2 title: detail" and what it lets happen,
// "- 3.2 title: skipped: why", "- 3.2 title: not run: needs ...",
// "~ 3.2 title: stopped by the server: ..."; then the summary line, which
// begins with the verdict.
void WriteText(const Report& report, std::ostream& out);
void WriteJson(const Report& report, std::ostream& out);
void WriteJunit(const Report& report, std::ostream& out);

}  // namespace tambex_check

#endif  // TOOLS_CHECK_REPORT_H_

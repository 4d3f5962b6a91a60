// The replay's plot: cumulative request header bytes over the requests
// sent, for plain HTTP/1.1, the protocol, the protocol with its answers'
// lines (dashed) and HPACK per connection and per origin (dashed); axes
// labelled, a tick where each connection starts, a legend with what each
// saves, and the counts of the entries left out, by reason, and skipped.
// Every label lies inside the picture: axis labels stop at the last
// request, and a long input name is shortened in the title. A standalone
// SVG file that any browser opens. For a study of many files, the
// distribution of the saving per page instead.

#ifndef TOOLS_REPLAY_SVG_WRITER_H_
#define TOOLS_REPLAY_SVG_WRITER_H_

#include <cstddef>
#include <ostream>
#include <string>

#include "report.h"
#include "study.h"

namespace tambex_replay {

class SvgWriter {
 public:
  static void Write(const Report& report, std::ostream& out);

  // A study's plot: the distribution of the saving per page, as the share
  // of pages (up the side) that saved at most so much (along the bottom),
  // for the protocol with its answers' lines and for HPACK per connection
  // and per origin (dashed). Each line has at most kCdfPoints points, so
  // the file's size does not grow with the number of pages.
  static void WriteDistribution(const Study& study, const std::string& title,
                                std::ostream& out);
  static constexpr std::size_t kCdfPoints = 201;

  // `text` with XML's special characters escaped, and bytes that cannot
  // appear in XML text (control characters) dropped.
  static std::string Escape(const std::string& text);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_SVG_WRITER_H_

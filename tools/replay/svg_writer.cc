/*
 * Draws two plots as SVG text written straight to the caller's stream. Both use one fixed canvas,
 * go through their data first to settle the scales, and then place things with their own x_at and
 * y_at, which turn data values into picture coordinates. Elements are painted in the order they
 * are written, so the grid lies under the curves and the legend over them. Open leaves the svg
 * element open for its caller to end, and AxisTitlesAndFrame closes a group its caller began, so
 * the order of these calls matters.
 */
#include "svg_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "table_writer.h"

namespace tambex_replay {

namespace {

// With these margins the plot area is 780 by 410 and spans x 90 to 870 and y 60 to 470. The left
// margin holds the side labels and the turned title, the bottom one the tick labels and the axis
// title.
constexpr double kWidth = 900, kHeight = 540;
constexpr double kLeft = 90, kRight = 30, kTop = 60, kBottom = 70;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kPlotHeight = kHeight - kTop - kBottom;

// One curve of the cumulative plot. The same entry drives the curve, its legend line and the
// vertical scale, so these cannot disagree about what is counted.
struct Series {
  // Also an identifier: the legend compares it with "plain" to tell which series is the baseline.
  const char* name;   // class attribute
  const char* label;  // legend
  const char* colour;
  bool dashed;
  // A plain function pointer, so the lambdas below must not capture. It is applied to the report's
  // totals and to single requests alike.
  std::size_t (*bytes)(const ByteTotals&);
};

// Curves are painted in this order, later ones over earlier ones, and the legend follows it too.
// Rows that share a colour are told apart by the dashes.
const Series kSeries[] = {
    {"plain", "plain HTTP/1.1", "#555555", false,
     [](const ByteTotals& b) { return b.plain; }},
    {"protocol", "with the protocol", "#1f6fb4", false,
     [](const ByteTotals& b) { return b.protocol; }},
    {"net", "with the protocol, answers' lines included", "#1f6fb4", true,
     [](const ByteTotals& b) { return b.net(); }},
    {"hpack", "HPACK (HTTP/2), per connection", "#e0701a", false,
     [](const ByteTotals& b) { return b.hpack; }},
    {"hpack-origin", "HPACK, per origin", "#e0701a", true,
     [](const ByteTotals& b) { return b.hpack_per_origin; }},
};

// A round step (1, 2 or 5 times a power of ten) giving about `ticks` ticks
// up to `top`.
double NiceStep(double top, int ticks) {
  // Guards log10, which gives minus infinity for zero.
  if (top <= 0) return 1;
  // For top 43000 and 5 ticks, raw is 8600 and power 1000. Steps of 1000, 2000 and 5000 are too
  // small, so the result is 10000 and the axis takes five steps to 50000.
  const double raw = top / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (factor * power >= raw) return factor * power;
  }
  // Reached only if rounding in log10 or pow leaves raw a hair above ten times power.
  return 10 * power;
}

// One decimal is fine enough for a picture 900 units wide and keeps long point lists short.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The value must not be negative, as it becomes an unsigned count. Rounding keeps a sum of steps
// that lands just below a whole number from showing one byte short.
std::string Units(double value) {
  return TableWriter::Bytes(static_cast<std::size_t>(std::llround(value)));
}

// The most characters of the title's input name that fit the picture's
// width at the title's size beside the rest of the title.
constexpr std::size_t kTitleNameChars = 36;

// The input's name for the title: its last path component, then, if still
// too long, its end after "...", so the title stays inside the picture.
std::string TitleName(const std::string& input) {
  std::string name = input;
  const std::string::size_type slash = name.rfind('/');
  // A slash at the very end is no cut point, since it would leave an empty name.
  if (slash != std::string::npos && slash + 1 < name.size()) {
    name.erase(0, slash + 1);
  }
  if (name.size() <= kTitleNameChars) return name;
  // The dots count towards the limit: a name of 50 bytes becomes the dots and its last 33 bytes,
  // 36 in all.
  return "..." + name.substr(name.size() - (kTitleNameChars - 3));
}

std::string Count(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what;
}

// The document's opening: the XML declaration, the picture's size and a
// white ground.
void Open(std::ostream& out) {
  // The doubles rely on the stream's default format, which writes 900 and not 900.000000.
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth
      << "\" height=\"" << kHeight << "\" viewBox=\"0 0 " << kWidth << " "
      << kHeight << "\" font-family=\"sans-serif\" font-size=\"13\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
}

// The axes' titles, which close the group of labels, and the plot's frame.
void AxisTitlesAndFrame(const char* bottom, const char* side,
                        std::ostream& out) {
  // The texts go out unescaped, so callers must pass some that need no escaping. The frame has
  // just two sides: down from 90,60 to 90,470, then across to 870,470.
  out << "<text x=\"" << kLeft + kPlotWidth / 2 << "\" y=\"" << kHeight - 22
      << "\" text-anchor=\"middle\">" << bottom << "</text>\n"
      << "<text transform=\"translate(22 " << kTop + kPlotHeight / 2
      << ") rotate(-90)\" text-anchor=\"middle\">" << side << "</text>\n</g>\n"
      << "<polyline class=\"frame\" fill=\"none\" stroke=\"#333333\" "
         "points=\""
      << kLeft << "," << kTop << " " << kLeft << "," << kTop + kPlotHeight
      << " " << kLeft + kPlotWidth << "," << kTop + kPlotHeight << "\"/>\n";
}

}  // namespace

// Goes over the input once, so the ampersands it writes are not escaped again; a second call on
// the result would do that. Escape each piece of text exactly once.
std::string SvgWriter::Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up, which make up non-ASCII UTF-8
        // characters, would be negative and get dropped. Tabs survive, while line feeds and
        // carriage returns go with the other control bytes.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

// Takes the requests in list order: a request's position gives its x, and the running sum of bytes
// gives the y.
void SvgWriter::Write(const Report& report, std::ostream& out) {
  const std::size_t n = report.requests.size();
  double top = 0;
  for (const Series& series : kSeries) {
    // The scale comes from the totals, not from the points, so a running sum that passed the
    // largest total's rounded maximum would leave the plot.
    top = std::max(top, double(series.bytes(report.totals)));
  }
  // Both axes count whole things: no step below one.
  const double y_step = std::max(1.0, NiceStep(top, 5));
  // Rounded up to a whole step, so the top grid line closes the plot. With no bytes at all, step
  // and maximum are both 1 and y_at does not divide by zero.
  const double y_max = std::max(y_step, std::ceil(top / y_step) * y_step);
  const double x_step = std::max(1.0, NiceStep(double(n), 8));
  // Not rounded to a step, so the last request sits exactly on the right edge. The minimum of 1
  // serves a report without requests.
  const double x_max = std::max(1.0, double(n));
  auto x_at = [&](double requests) {
    return kLeft + kPlotWidth * requests / x_max;
  };
  // SVG's y grows downwards, hence the subtraction: 0 bytes lands at 470 and y_max at 60.
  auto y_at = [&](double bytes) {
    return kTop + kPlotHeight * (1 - bytes / y_max);
  };

  Open(out);
  out << "<text x=\"" << kWidth / 2
      << "\" y=\"28\" text-anchor=\"middle\" "
         "font-size=\"16\">Request header bytes, cumulative: "
      << Escape(TitleName(report.input))
      << (report.policy.empty() ? "" : ", policy " + Escape(report.policy))
      << "</text>\n";

  // Grid, ticks and their labels.
  out << "<g class=\"axes\" stroke=\"#dddddd\">\n";
  // y_max is a multiple of the step; half a step of slack keeps its line even if the repeated
  // additions drift a little.
  for (double y = 0; y <= y_max + y_step / 2; y += y_step) {
    out << "<line x1=\"" << kLeft << "\" y1=\"" << Number(y_at(y)) << "\" x2=\""
        << kLeft + kPlotWidth << "\" y2=\"" << Number(y_at(y)) << "\"/>\n";
  }
  out << "</g>\n<g fill=\"#333333\">\n";
  for (double y = 0; y <= y_max + y_step / 2; y += y_step) {
    // The extra 4 lowers the baseline, so the figures stand level with their grid line.
    out << "<text x=\"" << kLeft - 8 << "\" y=\"" << Number(y_at(y) + 4)
        << "\" text-anchor=\"end\">" << Units(y) << "</text>\n";
  }
  // Labels stop at the last request: one past it would lie outside.
  for (double x = 0; x <= x_max; x += x_step) {
    out << "<text x=\"" << Number(x_at(x)) << "\" y=\""
        << kTop + kPlotHeight + 20 << "\" text-anchor=\"middle\">"
        << static_cast<long long>(x) << "</text>\n";
  }
  AxisTitlesAndFrame("requests sent", "header bytes so far", out);

  // One line per series, from the origin through every request.
  for (const Series& series : kSeries) {
    out << "<polyline class=\"" << series.name << "\" fill=\"none\" stroke=\""
        << series.colour << "\" stroke-width=\"2\""
        << (series.dashed ? " stroke-dasharray=\"6 4\"" : "") << " points=\""
        << Number(x_at(0)) << "," << Number(y_at(0));
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Added before the point is written, so the point at i + 1 includes request i's own bytes.
      sum += double(series.bytes(report.requests[i].bytes));
      out << " " << Number(x_at(double(i + 1))) << "," << Number(y_at(sum));
    }
    out << "\"/>\n";
  }

  // A tick under the axis where each connection sends its first request.
  out << "<g class=\"connection-starts\" stroke=\"#333333\">\n";
  std::vector<bool> started(report.connections.size(), false);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t connection = report.requests[i].connection;
    // An index outside the report's connections is passed over, as there is no flag for it.
    if (connection >= started.size() || started[connection]) continue;
    started[connection] = true;
    // The middle of the stretch in which the curve climbs for this request: with 10 requests, the
    // first tick stands at 90 + 780 * 0.5 / 10 = 129.0.
    const std::string x = Number(x_at(double(i) + 0.5));
    out << "<line x1=\"" << x << "\" y1=\"" << kTop + kPlotHeight << "\" x2=\""
        << x << "\" y2=\"" << kTop + kPlotHeight + 6 << "\"/>\n";
  }
  out << "</g>\n";

  // The legend, top left inside the plot, with each series' total and
  // what it saves against plain.
  out << "<g class=\"legend\">\n";
  // This baseline runs on through both loops: the series stand 20 apart from 78 to 158, then the
  // notes 18 apart at 178, 196 and 214.
  double y = kTop + 18;
  for (const Series& series : kSeries) {
    out << "<line x1=\"" << kLeft + 16 << "\" y1=\"" << y - 4 << "\" x2=\""
        << kLeft + 46 << "\" y2=\"" << y - 4 << "\" stroke=\"" << series.colour
        << "\" stroke-width=\"2\""
        << (series.dashed ? " stroke-dasharray=\"6 4\"" : "") << "/>\n"
        << "<text x=\"" << kLeft + 54 << "\" y=\"" << y << "\">"
        << Escape(series.label) << ": "
        << Units(double(series.bytes(report.totals)));
    // Made a std::string so that the texts are compared; two char pointers would compare
    // addresses.
    if (std::string(series.name) != "plain") {
      out << " (saves "
          << TableWriter::Saving(series.bytes(report.totals),
                                 report.totals.plain)
          << ")";
    }
    out << "</text>\n";
    y += 20;
  }
  // What was not replayed, on lines short enough for the picture.
  const std::string cache = Count(report.from_cache, "browser-cache hits");
  const std::string pushed = Count(report.pushed, "server pushes");
  const std::string notes[] = {
      "ticks: a connection's first request",
      (report.include_cache_hits ? cache + " replayed; left out: " + pushed
                                 : "left out: " + cache + ", " + pushed) +
          ",",
      Count(report.never_sent, "never sent") + ", " +
          Count(report.not_an_origin_request, "not requests to an origin") +
          "; " + Count(report.skipped.size(), "skipped"),
  };
  for (const std::string& note : notes) {
    out << "<text class=\"note\" x=\"" << kLeft + 16 << "\" y=\"" << y
        << "\" fill=\"#555555\">" << Escape(note) << "</text>\n";
    y += 18;
  }
  out << "</g>\n</svg>\n";
}

namespace {

// The sorted `values` at kCdfPoints evenly spaced ranks from the first to
// the last, so a line drawn through them is the distribution's shape.
std::vector<double> Sampled(std::vector<double> values) {
  // The vector came by value, so sorting leaves the caller's order alone.
  std::sort(values.begin(), values.end());
  std::vector<double> points;
  if (values.empty()) return points;
  const std::size_t last = values.size() - 1;
  const std::size_t count = std::min(SvgWriter::kCdfPoints, values.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Multiplying before dividing hits both ends exactly: 1001 values give ranks 0, 5, 10 and so
    // on up to 1000. A lone value skips the division, which would be by zero.
    const std::size_t rank = count == 1 ? 0 : i * last / (count - 1);
    points.push_back(values[rank]);
  }
  return points;
}

}  // namespace

// Each curve is a sorted list of savings: the value gives x and the rank gives y. Savings arrive
// as fractions and become percent only where they are placed or printed.
void SvgWriter::WriteDistribution(const Study& study, const std::string& title,
                                  std::ostream& out) {
  struct Line {
    const char* name;
    const char* label;
    const char* colour;
    bool dashed;
    // Points at the study's own list, so the study must stay unchanged while the lines are in use.
    const std::vector<double>* values;
  };
  const Line lines[] = {
      {"protocol", "with the protocol, answers' lines included", "#1f6fb4",
       false, &study.protocol_savings()},
      {"hpack", "HPACK (HTTP/2), per connection", "#e0701a", false,
       &study.hpack_savings()},
      {"hpack-origin", "HPACK, per origin", "#e0701a", true,
       &study.hpack_origin_savings()},
  };
  // Savings in percent along the bottom, from 0 (or the lowest, when a
  // page cost more than plain) to 100.
  double low = 0;
  for (const Line& line : lines) {
    for (double v : *line.values) low = std::min(low, 100 * v);
  }
  // Taken down to a multiple of ten so that the ticks meet 100: a lowest saving of -3.2% starts
  // the axis at -10. low is never above 0, so x_at divides by at least 100.
  low = std::floor(low / 10) * 10;
  const double high = 100;
  auto x_at = [&](double percent) {
    return kLeft + kPlotWidth * (percent - low) / (high - low);
  };
  auto y_at = [&](double share) { return kTop + kPlotHeight * (1 - share); };
  const std::size_t pages = study.protocol_savings().size();

  Open(out);
  out << "<text x=\"" << kWidth / 2
      << "\" y=\"28\" text-anchor=\"middle\" "
         "font-size=\"16\">Saving per page: "
      << Escape(TitleName(title)) << ", " << Count(pages, "pages")
      << "</text>\n";
  out << "<g class=\"axes\" stroke=\"#dddddd\">\n";
  // Quarters add up exactly in binary, giving five lines from 0 to 100%.
  for (double share = 0; share <= 1.0001; share += 0.25) {
    out << "<line x1=\"" << kLeft << "\" y1=\"" << Number(y_at(share))
        << "\" x2=\"" << kLeft + kPlotWidth << "\" y2=\"" << Number(y_at(share))
        << "\"/>\n";
  }
  out << "</g>\n<g fill=\"#333333\">\n";
  for (double share = 0; share <= 1.0001; share += 0.25) {
    out << "<text x=\"" << kLeft - 8 << "\" y=\"" << Number(y_at(share) + 4)
        << "\" text-anchor=\"end\">" << static_cast<int>(share * 100 + 0.5)
        << "%</text>\n";
  }
  for (double percent = low; percent <= high + 0.01; percent += 10) {
    out << "<text x=\"" << Number(x_at(percent)) << "\" y=\""
        << kTop + kPlotHeight + 20 << "\" text-anchor=\"middle\">"
        << static_cast<long long>(percent) << "%</text>\n";
  }
  AxisTitlesAndFrame("saved against plain HTTP/1.1",
                     "pages that saved at most so much", out);
  for (const Line& line : lines) {
    const std::vector<double> points = Sampled(*line.values);
    out << "<polyline class=\"" << line.name << "\" fill=\"none\" stroke=\""
        << line.colour << "\" stroke-width=\"2\""
        << (line.dashed ? " stroke-dasharray=\"6 4\"" : "") << " points=\"";
    for (std::size_t i = 0; i < points.size(); ++i) {
      // Spreads the points evenly from 0 to 1: five of them stand at 0, 0.25, 0.5, 0.75 and 1. A
      // single point counts as all the pages and avoids dividing by zero.
      const double share =
          points.size() == 1 ? 1.0 : double(i) / double(points.size() - 1);
      out << (i == 0 ? "" : " ") << Number(x_at(100 * points[i])) << ","
          << Number(y_at(share));
    }
    out << "\"/>\n";
  }
  out << "<g class=\"legend\">\n";
  double y = kTop + 18;
  for (const Line& line : lines) {
    // Also called on an empty list, which Spread must therefore accept; the legend then leaves out
    // the text made from the result.
    const SavingSpread spread = Study::Spread(*line.values);
    char medians[96];
    std::snprintf(medians, sizeof medians,
                  ": median %.0f%% (p10 %.0f%%, p90 %.0f%%)",
                  100 * spread.median, 100 * spread.p10, 100 * spread.p90);
    out << "<line x1=\"" << kLeft + 16 << "\" y1=\"" << y - 4 << "\" x2=\""
        << kLeft + 46 << "\" y2=\"" << y - 4 << "\" stroke=\"" << line.colour
        << "\" stroke-width=\"2\""
        << (line.dashed ? " stroke-dasharray=\"6 4\"" : "") << "/>\n"
        << "<text x=\"" << kLeft + 54 << "\" y=\"" << y << "\">"
        << Escape(line.label) << (line.values->empty() ? "" : medians)
        << "</text>\n";
    y += 20;
  }
  out << "</g>\n</svg>\n";
}

}  // namespace tambex_replay

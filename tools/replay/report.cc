/*
 * Does the arithmetic and wording on a finished replay's figures, for code that presents or checks
 * them. Byte totals are summed and compared field by field. FoldByOrigin merges connection rows
 * with that sum, and DifferenceBetween uses the comparison to find the first file and request
 * where two replays part. The other functions count skipped requests by kind, put a file's
 * unreplayed entries into words and work out a saved fraction. Nothing here keeps state between
 * calls: each function reads its arguments and returns a new value, except Add, which changes its
 * own object.
 */
#include "report.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tambex_replay {

void ByteTotals::Add(const ByteTotals& other) {
  requests += other.requests;
  plain += other.plain;
  protocol += other.protocol;
  response_protocol += other.response_protocol;
  hpack += other.hpack;
  hpack_per_origin += other.hpack_per_origin;
}

bool ByteTotals::operator==(const ByteTotals& other) const {
  return requests == other.requests && plain == other.plain &&
         protocol == other.protocol &&
         response_protocol == other.response_protocol && hpack == other.hpack &&
         hpack_per_origin == other.hpack_per_origin;
}

namespace {

// An origin as one writes it: without its scheme's default port.
std::string Shown(const std::string& origin) {
  const std::pair<std::string, std::string> defaults[] = {{"https://", ":443"},
                                                          {"http://", ":80"}};
  for (const auto& scheme : defaults) {
    const std::string& port = scheme.second;
    if (origin.compare(0, scheme.first.size(), scheme.first) == 0 &&
        origin.size() > scheme.first.size() + port.size() &&
        origin.compare(origin.size() - port.size(), port.size(), port) == 0) {
      return origin.substr(0, origin.size() - port.size());
    }
  }
  return origin;
}

}  // namespace

std::vector<ConnectionRow> FoldByOrigin(
    const std::vector<ConnectionRow>& rows) {
  std::vector<ConnectionRow> folded;
  std::vector<std::size_t> counts;
  // Maps a file and origin to their row's position in `folded`; `counts` runs parallel to
  // `folded`, so one position serves both.
  std::map<std::pair<std::size_t, std::string>, std::size_t> index;
  for (const ConnectionRow& row : rows) {
    // A connection without requests neither starts a row nor adds to the connection count in a
    // label.
    if (row.bytes.requests == 0) continue;
    // emplace changes nothing when the key exists. For a new key, folded.size() is the position
    // the row pushed below will take, so the push must follow at once.
    auto found =
        index.emplace(std::make_pair(row.file, row.origin), folded.size());
    if (found.second) {
      ConnectionRow origin;
      origin.origin = row.origin;
      origin.file = row.file;
      folded.push_back(origin);
      counts.push_back(0);
    }
    folded[found.first->second].bytes.Add(row.bytes);
    ++counts[found.first->second];
  }
  // Labels wait until all rows are read, because only then are the connection counts final.
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const std::string shown = Shown(folded[i].origin);
    folded[i].label = shown + " (" + std::to_string(counts[i]) +
                      (counts[i] == 1 ? " connection)" : " connections)");
  }
  return folded;
}

namespace {

void CompareField(const char* name, std::size_t sockets, std::size_t local,
                  std::string* out) {
  if (sockets == local) return;
  if (!out->empty()) *out += ", ";
  *out += std::string(name) + " " + std::to_string(sockets) + " against " +
          std::to_string(local);
}

}  // namespace

std::string DifferenceBetween(const Report& over_sockets,
                              const Report& in_process) {
  // Files are paired by position, so both reports must list the same inputs in the same order;
  // files beyond the shorter list are not compared.
  for (std::size_t f = 0;
       f < over_sockets.files.size() && f < in_process.files.size(); ++f) {
    const ByteTotals& a = over_sockets.files[f].bytes;
    const ByteTotals& b = in_process.files[f].bytes;
    if (a == b) continue;
    std::string fields;
    CompareField("requests", a.requests, b.requests, &fields);
    CompareField("plain bytes", a.plain, b.plain, &fields);
    CompareField("protocol bytes", a.protocol, b.protocol, &fields);
    CompareField("answer bytes", a.response_protocol, b.response_protocol,
                 &fields);
    std::string text =
        over_sockets.files[f].input.name + ": " + fields + " in process";
    // Rows of both are in the order sent; a failed request is missing from
    // the sockets' rows.
    std::size_t j = 0;
    for (const RequestRow& row : over_sockets.requests) {
      if (row.file != f) continue;
      while (j < in_process.requests.size() &&
             (in_process.requests[j].file != f ||
              in_process.requests[j].entry != row.entry)) {
        ++j;
      }
      // No partner is left for this row, so the message goes out without a "first at" place.
      if (j == in_process.requests.size()) break;
      if (row.bytes != in_process.requests[j].bytes) {
        const std::string& name = over_sockets.files[f].input.name;
        // The message already opens with the file's name, so a place that begins with it loses the
        // name and the two characters after it.
        text += "; first at " + (row.where.compare(0, name.size(), name) == 0
                                     ? row.where.substr(name.size() + 2)
                                     : row.where);
        break;
      }
    }
    return text;
  }
  return "";
}

std::vector<std::pair<std::string, std::size_t>> SkippedByKind(
    const Report& report, const std::size_t* file) {
  std::map<std::string, std::size_t> counts;
  for (const SkippedRequest& skipped : report.skipped) {
    if (file != nullptr && skipped.file != *file) continue;
    ++counts[skipped.kind];
  }
  std::vector<std::pair<std::string, std::size_t>> out(counts.begin(),
                                                       counts.end());
  // The map hands the kinds over in name order and a stable sort keeps that order among equal
  // counts: a 1, b 3, c 1 becomes b 3, a 1, c 1.
  std::stable_sort(out.begin(), out.end(),
                   [](const std::pair<std::string, std::size_t>& a,
                      const std::pair<std::string, std::size_t>& b) {
                     return a.second > b.second;
                   });
  return out;
}

std::string UnreplayedInWords(const InputFile& file, std::size_t skipped,
                              bool cache_hits_replayed) {
  if (file.entries == 0) return "no entries";
  std::vector<std::string> parts;
  auto add = [&parts](std::size_t n, const char* words) {
    if (n > 0) parts.push_back(std::to_string(n) + " " + words);
  };
  add(skipped, "cannot go on a wire");
  if (!cache_hits_replayed) add(file.from_cache, "are browser-cache hits");
  add(file.pushed, "were pushed by the server");
  add(file.never_sent, "were never sent");
  add(file.not_an_origin_request, "are not requests to an origin");
  std::string text = "of " + std::to_string(file.entries) + " entries";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The first part always follows a comma, even when it is also the last; "and" goes only before
    // the last of several.
    text += (i == 0 ? ", " : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  }
  return text;
}

double Saved(std::size_t part, std::size_t whole) {
  if (whole == 0) return 0;
  // Dividing as doubles keeps the fraction: 25 of 100 gives 0.75. A part larger than the whole
  // gives a negative result, so 150 of 100 is -0.5.
  return 1.0 - double(part) / double(whole);
}

}  // namespace tambex_replay

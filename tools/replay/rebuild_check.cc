/*
 * Compares two header lists after bringing both to one form: names in lower case, sorted by name,
 * the values of one name in their given order. Same builds the set of names to leave out, filters
 * both lists with it and walks them side by side to the first difference. AsOffered prepares the
 * expected list for a request sent as an offer, in a form that Same can take as `sent`.
 */
#include "rebuild_check.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "request_builder.h"

namespace tambex_replay {

namespace {

bool IsHopByHop(const std::string& lower) {
  return lower == "connection" || lower == "keep-alive" ||
         lower == "proxy-connection" || lower == "te" || lower == "trailer" ||
         lower == "transfer-encoding" || lower == "upgrade";
}

// The lower-case names the Connection headers of `headers` list.
std::set<std::string> ConnectionOptions(const HeaderList& headers) {
  std::set<std::string> names;
  for (const HeaderField& header : headers) {
    if (RequestBuilder::Lower(header.name) != "connection") continue;
    std::string::size_type start = 0;
    // For "close, X-Tag" the first round takes "close" and the second " X-Tag", trimmed and
    // lowered to "x-tag"; with no comma left, start passes the end and the loop stops. Blank
    // pieces, as from ",,", add nothing.
    while (start <= header.value.size()) {
      std::string::size_type comma = header.value.find(',', start);
      if (comma == std::string::npos) comma = header.value.size();
      std::string name = header.value.substr(start, comma - start);
      const auto first = name.find_first_not_of(" \t");
      const auto last = name.find_last_not_of(" \t");
      if (first != std::string::npos) {
        names.insert(
            RequestBuilder::Lower(name.substr(first, last - first + 1)));
      }
      start = comma + 1;
    }
  }
  return names;
}

// (lower-case name, value) in name order; a name's values keep their order.
// Names in `left_out` are not listed.
std::vector<std::pair<std::string, std::string>> ByName(
    const HeaderList& headers, const std::set<std::string>& left_out) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const HeaderField& header : headers) {
    std::string name = RequestBuilder::Lower(header.name);
    if (left_out.count(name) != 0) continue;
    out.emplace_back(std::move(name), header.value);
  }
  // The sort must be stable and look at names only; otherwise the values of a repeated name could
  // change places and be reported as a difference.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.first < b.first;
  });
  return out;
}

// A value of 61 characters or more is cut to 57 plus three dots, so at most 60 are shown.
std::string Line(const std::pair<std::string, std::string>& header) {
  std::string value = header.second.size() > 60
                          ? header.second.substr(0, 57) + "..."
                          : header.second;
  return header.first + ": " + value;
}

}  // namespace

bool RebuildCheck::Same(const HeaderList& sent, const HeaderList& received,
                        std::string* difference, Hops hops) {
  // Only the names the request itself listed may go: a proxy's own
  // Connection options name headers of its own hop, which the request never
  // carried.
  std::set<std::string> left_out;
  if (hops == Hops::kMayChange) {
    left_out = ConnectionOptions(sent);
    for (const HeaderField& header : sent) {
      const std::string name = RequestBuilder::Lower(header.name);
      if (IsHopByHop(name)) left_out.insert(name);
    }
    for (const HeaderField& header : received) {
      const std::string name = RequestBuilder::Lower(header.name);
      if (IsHopByHop(name)) left_out.insert(name);
    }
  }
  const auto want = ByName(sent, left_out);
  const auto got = ByName(received, left_out);
  // Running to the longer list catches leftovers on either side. An extra header in the middle
  // shows as a mismatch: sent a, c against received a, b, c reports c as sent and b as received.
  for (std::size_t i = 0; i < want.size() || i < got.size(); ++i) {
    if (i < want.size() && i < got.size() && want[i] == got[i]) continue;
    if (i >= got.size()) {
      *difference = "missing " + Line(want[i]);
    } else if (i >= want.size()) {
      *difference = "extra " + Line(got[i]);
    } else {
      *difference = "sent " + Line(want[i]) + ", received " + Line(got[i]);
    }
    return false;
  }
  return true;
}

HeaderList RebuildCheck::AsOffered(const HeaderList& sent) {
  HeaderList offered = sent;
  for (HeaderField& header : offered) {
    if (RequestBuilder::Lower(header.name) == "cache-control") {
      header.value = "no-cache";
      return offered;
    }
  }
  // The place at the end does not matter to Same, which sorts by name.
  offered.push_back({"Cache-Control", "no-cache"});
  return offered;
}

}  // namespace tambex_replay

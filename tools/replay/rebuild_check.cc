#include "rebuild_check.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "request_builder.h"

namespace tambex_replay {

namespace {

// (lower-case name, value) in name order; a name's values keep their order.
std::vector<std::pair<std::string, std::string>> ByName(
    const HeaderList& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const HeaderField& header : headers) {
    out.emplace_back(RequestBuilder::Lower(header.name), header.value);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.first < b.first;
  });
  return out;
}

std::string Line(const std::pair<std::string, std::string>& header) {
  std::string value = header.second.size() > 60
                          ? header.second.substr(0, 57) + "..."
                          : header.second;
  return header.first + ": " + value;
}

}  // namespace

bool RebuildCheck::Same(const HeaderList& sent, const HeaderList& received,
                        std::string* difference) {
  const auto want = ByName(sent);
  const auto got = ByName(received);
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
  offered.push_back({"Cache-Control", "no-cache"});
  return offered;
}

}  // namespace tambex_replay

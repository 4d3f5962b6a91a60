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
         lower == "transfer-encoding" || lower == "upgrade" ||
         lower == "expect";
}

// The headers a proxy writes for its own request to the application.
bool IsProxyWritten(const std::string& lower) {
  return lower == "host" || lower == "content-length";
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

using Field = std::pair<std::string, std::string>;

std::string Line(const Field& header) {
  std::string value = header.second.size() > 60
                          ? header.second.substr(0, 57) + "..."
                          : header.second;
  return header.first + ": " + value;
}

// Splits `headers` into those compared in place (names as spelled) and,
// when `proxy_written`, the ones a proxy writes itself (lower-case names,
// sorted); names in `left_out` go in neither.
void Split(const HeaderList& headers, const std::set<std::string>& left_out,
           bool proxy_written, std::vector<Field>* in_place,
           std::vector<Field>* written) {
  for (const HeaderField& header : headers) {
    std::string name = RequestBuilder::Lower(header.name);
    if (left_out.count(name) != 0) continue;
    if (proxy_written && IsProxyWritten(name)) {
      written->emplace_back(std::move(name), header.value);
    } else {
      in_place->emplace_back(header.name, header.value);
    }
  }
  std::stable_sort(written->begin(), written->end());
}

// The first difference between two lists compared place by place; empty
// when they are the same.
std::string FirstDifference(const std::vector<Field>& want,
                            const std::vector<Field>& got) {
  for (std::size_t i = 0; i < want.size() || i < got.size(); ++i) {
    if (i < want.size() && i < got.size() && want[i] == got[i]) continue;
    if (i >= got.size()) return "missing " + Line(want[i]);
    if (i >= want.size()) return "extra " + Line(got[i]);
    const std::string place = " (header " + std::to_string(i + 1) + ")";
    if (want[i].first != got[i].first &&
        RequestBuilder::Lower(want[i].first) ==
            RequestBuilder::Lower(got[i].first)) {
      return "sent the name " + want[i].first + ", received it as " +
             got[i].first + place;
    }
    return "sent " + Line(want[i]) + ", received " + Line(got[i]) + place;
  }
  return "";
}

}  // namespace

bool RebuildCheck::Same(const HeaderList& sent, const HeaderList& received,
                        std::string* difference, Hops hops) {
  // Only the names the request itself listed may go: a proxy's own
  // Connection options name headers of its own hop, which the request never
  // carried.
  std::set<std::string> left_out;
  const bool proxy = hops == Hops::kMayChange;
  if (proxy) {
    left_out = ConnectionOptions(sent);
    for (const HeaderList* list : {&sent, &received}) {
      for (const HeaderField& header : *list) {
        const std::string name = RequestBuilder::Lower(header.name);
        if (IsHopByHop(name)) left_out.insert(name);
      }
    }
  }
  std::vector<Field> want, want_written, got, got_written;
  Split(sent, left_out, proxy, &want, &want_written);
  Split(received, left_out, proxy, &got, &got_written);
  *difference = FirstDifference(want_written, got_written);
  if (difference->empty()) *difference = FirstDifference(want, got);
  return difference->empty();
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

HeaderList RebuildCheck::AsCarried(const HeaderList& sent,
                                   const HeaderList& wire) {
  bool offer = false;
  std::set<std::string> on_wire;
  for (const HeaderField& header : wire) {
    const std::string name = RequestBuilder::Lower(header.name);
    offer |= name == "x-tambex";
    on_wire.insert(name);
  }
  const HeaderList made = offer ? AsOffered(sent) : sent;
  std::vector<bool> used(made.size(), false);
  HeaderList carried;
  auto take = [&](std::size_t i) {
    used[i] = true;
    carried.push_back(made[i]);
  };
  for (const HeaderField& header : wire) {
    const std::string name = RequestBuilder::Lower(header.name);
    if (name == "x-tambex-entries") {
      for (std::size_t i = 0; i < made.size(); ++i) {
        if (!used[i] && on_wire.count(RequestBuilder::Lower(made[i].name)) == 0)
          take(i);
      }
      continue;
    }
    if (name.compare(0, 8, "x-tambex") == 0) continue;
    for (std::size_t i = 0; i < made.size(); ++i) {
      if (!used[i] && RequestBuilder::Lower(made[i].name) == name) {
        take(i);
        break;
      }
    }
  }
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (!used[i]) take(i);
  }
  return carried;
}

}  // namespace tambex_replay

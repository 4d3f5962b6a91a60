/*
 * Charges the bytes of replayed requests to header names, with separate rows for the request line
 * and the protocol. Add sorts what went on the wire into full lines and listed ids, hands those
 * bytes to the request's own headers, and gives the protocol row what is left. It resolves ids
 * through a per-connection map filled from earlier answers, so calls must follow the order in
 * which the requests were played.
 */
#include "header_tally.h"

#include <algorithm>

#include "byte_counter.h"
#include "request_builder.h"

namespace tambex_replay {

namespace {

constexpr char kRequestLine[] = "(request line)";
constexpr char kProtocol[] = "(protocol)";
constexpr char kEntries[] = "x-tambex-entries";
constexpr char kProtocolPrefix[] = "x-tambex";

// The comma-separated items of a protocol header's value: "0, 1, Zid" gives
// "0", "1", "Zid".
std::vector<std::string> Items(const std::string& value) {
  std::vector<std::string> items;
  std::string::size_type start = 0;
  while (start < value.size()) {
    std::string::size_type end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    std::string item = value.substr(start, end - start);
    item.erase(0, item.find_first_not_of(' '));
    if (!item.empty()) items.push_back(item);
    start = end + 1;
  }
  return items;
}

}  // namespace

HeaderRow& HeaderTally::Row(const std::string& name) {
  HeaderRow& row = rows_[RequestBuilder::Lower(name)];
  if (row.name.empty()) row.name = name;
  return row;
}

void HeaderTally::Add(const ReplayRequest& request, const Outcome& outcome) {
  const std::size_t connection = request.connection;
  auto& names = names_of_ids_[connection];
  HeaderRow& line = Row(kRequestLine);
  const std::size_t line_bytes =
      ByteCounter::RequestLine(request.method, request.target) + 2;
  line.plain += line_bytes;
  line.protocol += line_bytes;
  ++line.requests;
  // This reference and the one above stay valid while Row adds more rows, because inserting into a
  // std::map does not move its elements.
  HeaderRow& protocol = Row(kProtocol);
  protocol.protocol +=
      outcome.first_send_bytes + outcome.response_protocol_bytes;

  // What went on the wire: lines in full by name, and the ids listed.
  std::map<std::string, std::size_t> full_bytes;
  std::map<std::string, std::size_t> id_bytes;
  for (const HeaderField& field : outcome.wire) {
    const std::string name = RequestBuilder::Lower(field.name);
    const std::size_t bytes = ByteCounter::HeaderLine(field.name, field.value);
    if (name.compare(0, sizeof kProtocolPrefix - 1, kProtocolPrefix) != 0) {
      full_bytes[name] += bytes;
      continue;
    }
    std::size_t owned = 0;
    if (name == kEntries) {
      const std::vector<std::string> items = Items(field.value);
      // Every item but the last (the dictionary id) is an id: "3, ".
      for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        auto known = names.find(items[i]);
        const std::string owner = known == names.end()
                                      ? std::string(kProtocol)
                                      : RequestBuilder::Lower(known->second);
        // An id no earlier answer named is not added to owned, so its bytes stay in the protocol's
        // share of the line.
        if (owner == kProtocol) continue;
        id_bytes[owner] += items[i].size() + 2;
        owned += items[i].size() + 2;
      }
    }
    // For "3, 7, Zid" with both ids known, each id takes 3 bytes, so 6 come off the line and the
    // rest is the protocol's.
    protocol.protocol += bytes - owned;
  }

  for (const HeaderField& field : request.headers) {
    const std::string name = RequestBuilder::Lower(field.name);
    HeaderRow& row = Row(field.name);
    row.plain += ByteCounter::HeaderLine(field.name, field.value);
    ++row.requests;
    const auto key = std::make_pair(connection, name);
    auto last = last_value_.find(key);
    if (last != last_value_.end() && last->second != field.value) {
      ++row.changes;
    }
    last_value_[key] = field.value;
    auto full = full_bytes.find(name);
    if (full != full_bytes.end()) {
      row.protocol += full->second;
      // The entry holds the sum of all lines of this name, so it is removed once charged; a header
      // repeated in the request would otherwise count it again.
      full_bytes.erase(full);
      // Tested before the id branch below sets the flag, so only an id from an earlier request
      // counts.
      if (had_id_[key]) ++row.full_after_id;
    }
    auto id = id_bytes.find(name);
    if (id != id_bytes.end()) {
      row.protocol += id->second;
      id_bytes.erase(id);
      had_id_[key] = true;
    }
  }
  // Lines the plug-in sent that the request did not carry (an offer's
  // Cache-Control) are the protocol's.
  for (const auto& rest : full_bytes) protocol.protocol += rest.second;
  for (const auto& rest : id_bytes) protocol.protocol += rest.second;

  // The answer names the ids given from now on.
  const std::vector<std::string> items = Items(outcome.dictionary);
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    std::string::size_type equals = items[i].find('=');
    if (equals == std::string::npos) continue;
    names[items[i].substr(0, equals)] = items[i].substr(equals + 1);
  }
}

std::vector<HeaderRow> HeaderTally::Rows() const {
  std::vector<HeaderRow> rows;
  for (const auto& row : rows_) rows.push_back(row.second);
  // Stable, so rows with equal bytes keep the map's order, by lower-case name.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const HeaderRow& a, const HeaderRow& b) {
                     return a.protocol > b.protocol;
                   });
  return rows;
}

}  // namespace tambex_replay

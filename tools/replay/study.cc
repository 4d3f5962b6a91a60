/*
 * Boils a file's replay down to a JSON record and merges such records into sums, samples and
 * header rows. Record and FailedRecord make the records, Add takes them in, and Totals and Headers
 * read the merged state without changing it, so they may be called between two Adds. Since Add
 * works from JSON alone, its key names have to agree with those Record and JsonWriter put there.
 */
#include "study.h"

#include <algorithm>
#include <cmath>

#include "json_writer.h"
#include "request_builder.h"

namespace tambex_replay {

namespace {

using nlohmann::json;

// The totals summed as plain counts (the byte counts go by ByteTotals).
const char* const kCounts[] = {
    "entries", "connections", "from_cache",
    "pushed",  "never_sent",  "not_an_origin_request",
    "proxied", "skipped",     "reconnects"};

// A missing key, or a value that is negative, fractional or stored as a signed number, counts as
// 0. nlohmann/json parses a plain 5 as unsigned, but a value built from a C++ int is signed and
// would not be counted here.
std::size_t Count(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_number_unsigned()
             ? found->get<std::size_t>()
             : 0;
}

ByteTotals BytesOf(const json& totals) {
  ByteTotals bytes;
  bytes.requests = Count(totals, "requests");
  bytes.plain = Count(totals, "plain_bytes");
  bytes.protocol = Count(totals, "protocol_bytes");
  bytes.response_protocol = Count(totals, "response_protocol_bytes");
  bytes.hpack = Count(totals, "hpack_bytes");
  bytes.hpack_per_origin = Count(totals, "hpack_per_origin_bytes");
  return bytes;
}

// Keys are taken as they come, so a rule or reason first seen in a later file gets an entry of its
// own, starting at 0.
void AddCounts(const json& from, std::map<std::string, std::size_t>* into) {
  if (!from.is_object()) return;
  for (const auto& item : from.items()) {
    if (item.value().is_number_unsigned()) {
      (*into)[item.key()] += item.value().get<std::size_t>();
    }
  }
}

json SpreadJson(const std::vector<double>& values) {
  // A null keeps "no page to measure" apart from a saving of 0.
  if (values.empty()) return nullptr;
  const SavingSpread spread = Study::Spread(values);
  return {{"p10", spread.p10}, {"median", spread.median}, {"p90", spread.p90}};
}

}  // namespace

// Reads files[0] without a test, so the report must hold a file.
json Study::Record(const Report& report, const std::string& why_nothing) {
  const bool nothing = report.totals.requests == 0;
  json record = {{"name", report.files[0].input.name},
                 {"status", nothing ? "nothing_replayed" : "replayed"},
                 {"grouping", report.files[0].input.grouping},
                 {"totals", JsonWriter::FileTotals(report, 0)},
                 {"headers", JsonWriter::Headers(report.headers)}};
  if (nothing) record["why"] = why_nothing;
  json problems = json::array();
  for (const RequestRow& row : report.requests) {
    // Both loops fill one list of at most kProblemsKept lines, requests that were not rebuilt
    // first; after 8 of those, 2 failed requests still fit.
    if (row.rebuilt || problems.size() == kProblemsKept) continue;
    problems.push_back(row.where + " (" + row.method + "): " + row.problem);
  }
  for (const SkippedRequest& skipped : report.skipped) {
    if (!skipped.failed || problems.size() == kProblemsKept) continue;
    problems.push_back(skipped.where + ": " + skipped.reason);
  }
  if (!problems.empty()) record["problems"] = std::move(problems);
  return record;
}

json Study::FailedRecord(const std::string& name, const std::string& error) {
  return {{"name", name}, {"status", "failed"}, {"error", error}};
}

// A call raises files_ and exactly one of the failed, replayed and with-nothing counts, so the
// three sum to files_. The three vectors of savings grow together, by one value a replayed page.
void Study::Add(const json& record) {
  ++files_;
  // A record without a status is taken as failed, and a failed one adds nothing to the byte sums.
  const std::string status = record.value("status", "failed");
  if (status == "failed") {
    files_failed_.emplace_back(record.value("name", ""),
                               record.value("error", ""));
    return;
  }
  const json& totals = record["totals"];
  const ByteTotals bytes = BytesOf(totals);
  bytes_.Add(bytes);
  for (const char* key : kCounts) counts_[key] += Count(totals, key);
  AddCounts(totals["left_out_by_rule"], &left_out_by_rule_);
  AddCounts(totals["skipped_by_reason"], &skipped_by_reason_);
  not_rebuilt_ += Count(totals, "not_rebuilt");
  failed_requests_ += Count(totals, "failed");
  auto problems = record.find("problems");
  if (problems != record.end() && problems->is_array()) {
    for (const json& line : *problems) {
      if (problems_.size() < kProblemsKept && line.is_string()) {
        problems_.push_back(record.value("name", "") + ": " +
                            line.get<std::string>());
      }
    }
  }
  // Without plain bytes there is no base for a saving, so such a file stays out of the
  // distribution, though its counts are already summed.
  if (status == "nothing_replayed" || bytes.plain == 0) {
    ++files_with_nothing_;
  } else {
    ++files_replayed_;
    protocol_.push_back(Saved(bytes.net(), bytes.plain));
    hpack_.push_back(Saved(bytes.hpack, bytes.plain));
    hpack_origin_.push_back(Saved(bytes.hpack_per_origin, bytes.plain));
  }
  auto headers = record.find("headers");
  if (headers == record.end() || !headers->is_array()) return;
  for (const json& row : *headers) {
    const std::string name = row.value("name", "");
    // "Cookie" in one file and "cookie" in a later one land in the same row, which keeps the
    // spelling "Cookie".
    HeaderRow& merged = headers_[RequestBuilder::Lower(name)];
    if (merged.name.empty()) merged.name = name;
    merged.requests += Count(row, "requests");
    merged.plain += Count(row, "plain_bytes");
    merged.protocol += Count(row, "protocol_bytes");
    merged.changes += Count(row, "changes");
    merged.full_after_id += Count(row, "full_after_id");
  }
}

// Sorts its own copy, so the caller's order stays. For 5 values the ranks are ceil(0.5) = 1,
// ceil(2.5) = 3 and ceil(4.5) = 5; the result is a value that occurred, not an interpolation. No
// values give three zeros.
SavingSpread Study::Spread(std::vector<double> values) {
  SavingSpread spread;
  if (values.empty()) return spread;
  std::sort(values.begin(), values.end());
  auto rank = [&values](double q) {
    std::size_t r = static_cast<std::size_t>(
        std::ceil(q * static_cast<double>(values.size())));
    if (r < 1) r = 1;
    return values[r - 1];
  };
  spread.p10 = rank(0.1);
  spread.median = rank(0.5);
  spread.p90 = rank(0.9);
  return spread;
}

std::vector<HeaderRow> Study::Headers() const {
  std::vector<HeaderRow> rows;
  for (const auto& row : headers_) rows.push_back(row.second);
  // As the report sorts them: by bytes left after the protocol, ties in
  // the order of their folded names.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const HeaderRow& a, const HeaderRow& b) {
                     return a.protocol > b.protocol;
                   });
  return rows;
}

json Study::Totals() const {
  json totals = JsonWriter::Counts(bytes_);
  for (const auto& count : counts_) totals[count.first] = count.second;
  totals["left_out_by_rule"] = left_out_by_rule_;
  totals["skipped_by_reason"] = skipped_by_reason_;
  totals["not_rebuilt"] = not_rebuilt_;
  totals["failed"] = failed_requests_;
  totals["files"] = files_;
  totals["files_replayed"] = files_replayed_;
  totals["files_with_nothing_replayed"] = files_with_nothing_;
  totals["files_failed"] = files_failed_.size();
  totals["saved_per_page"] = {
      {"pages", protocol_.size()},
      {"saved", SpreadJson(protocol_)},
      {"hpack_saved", SpreadJson(hpack_)},
      {"hpack_per_origin_saved", SpreadJson(hpack_origin_)}};
  return totals;
}

}  // namespace tambex_replay

/*
 * Builds one JSON document from a finished report and then writes it to a stream in a single step.
 * Write makes a table each for connections, origins, files, headers, skipped requests and entries
 * left out, and moves them into the document. Counts supplies the byte fields shared by the
 * connection, origin and file rows and the overall totals, so a field added there shows up in all
 * four. Report rows name their file by an index into report.files, which has to be valid.
 */
#include "json_writer.h"

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "entry_classifier.h"

namespace tambex_replay {

namespace {

// A saving as a fraction; null when there was nothing to save on.
nlohmann::json Saving(std::size_t part, std::size_t whole) {
  // Null keeps "no plain bytes" apart from a saving of 0, and Saved never gets a zero whole from
  // here.
  if (whole == 0) return nullptr;
  return Saved(part, whole);
}

}  // namespace

// Each inner list is a pair led by a string, so nlohmann builds an object and callers can add
// their own keys to it. The three savings all have the plain bytes as their whole, which makes
// them comparable.
nlohmann::json JsonWriter::Counts(const ByteTotals& bytes) {
  return {
      {"requests", bytes.requests},
      {"plain_bytes", bytes.plain},
      {"protocol_bytes", bytes.protocol},
      {"response_protocol_bytes", bytes.response_protocol},
      {"hpack_bytes", bytes.hpack},
      {"hpack_per_origin_bytes", bytes.hpack_per_origin},
      {"saved", Saving(bytes.net(), bytes.plain)},
      {"hpack_saved", Saving(bytes.hpack, bytes.plain)},
      {"hpack_per_origin_saved", Saving(bytes.hpack_per_origin, bytes.plain)}};
}

namespace {

// The entries that went out to no origin, by reason and by rule.
void AddLeftOut(std::size_t from_cache, std::size_t pushed,
                std::size_t never_sent, std::size_t not_an_origin_request,
                const std::map<std::string, std::size_t>& by_rule,
                nlohmann::json* totals) {
  (*totals)["from_cache"] = from_cache;
  (*totals)["pushed"] = pushed;
  (*totals)["never_sent"] = never_sent;
  (*totals)["not_an_origin_request"] = not_an_origin_request;
  (*totals)["left_out_by_rule"] = by_rule;
}

// `file` is a pointer so that null can mean the whole report: FileTotals passes its own index,
// Write passes null. With nothing skipped the result is {} rather than null, as counts starts as
// an object.
nlohmann::json SkippedByReason(const Report& report, const std::size_t* file) {
  nlohmann::json counts = nlohmann::json::object();
  for (const auto& kind : SkippedByKind(report, file)) {
    counts[kind.first] = kind.second;
  }
  return counts;
}

nlohmann::json Skipped(const SkippedRequest& request) {
  return {{"where", request.where},
          {"entry", request.entry},
          {"reason", request.reason},
          {"failed", request.failed}};
}

// The file goes out by name, so a reader of the JSON needs no index into the files.
nlohmann::json LeftOut(const Report& report, const LeftOutEntry& entry) {
  return {{"where", entry.where},
          {"file", report.files[entry.file].input.name},
          {"entry", entry.entry},
          {"reason", EntryClassifier::Name(entry.reason)},
          {"rule", entry.rule}};
}

}  // namespace

// `f` must be below report.files.size(). Connections and skipped are taken here as the file's row
// has them, while Write counts both itself for the whole report.
nlohmann::json JsonWriter::FileTotals(const Report& report, std::size_t f) {
  const FileRow& file = report.files[f];
  const InputFile& input = file.input;
  nlohmann::json totals = Counts(file.bytes);
  totals["entries"] = input.entries;
  totals["connections"] = file.connections;
  AddLeftOut(input.from_cache, input.pushed, input.never_sent,
             input.not_an_origin_request, input.left_out_by_rule, &totals);
  totals["proxied"] = input.proxied;
  totals["skipped"] = file.skipped;
  totals["skipped_by_reason"] = SkippedByReason(report, &f);
  totals["failed"] = file.failed;
  totals["not_rebuilt"] = file.not_rebuilt;
  totals["reconnects"] = file.reconnects;
  return totals;
}

nlohmann::json JsonWriter::Headers(const std::vector<HeaderRow>& rows) {
  // An array from the start, so no rows give [] and not null; the rows keep the order they come
  // in.
  nlohmann::json headers = nlohmann::json::array();
  for (const HeaderRow& row : rows) {
    headers.push_back({{"name", row.name},
                       {"requests", row.requests},
                       {"plain_bytes", row.plain},
                       {"protocol_bytes", row.protocol},
                       {"changes", row.changes},
                       {"full_after_id", row.full_after_id}});
  }
  return headers;
}

void JsonWriter::Write(const Report& report, std::ostream& out) {
  nlohmann::json connections = nlohmann::json::array();
  std::size_t used = 0;
  for (const ConnectionRow& connection : report.connections) {
    // A connection that replayed nothing gets no row and is not in the connections total, but
    // FoldByOrigin below is still given it.
    if (connection.bytes.requests == 0) continue;
    ++used;
    nlohmann::json row = Counts(connection.bytes);
    row["label"] = connection.label;
    row["origin"] = connection.origin;
    row["file"] = report.files[connection.file].input.name;
    connections.push_back(std::move(row));
  }
  nlohmann::json origins = nlohmann::json::array();
  for (const ConnectionRow& origin : FoldByOrigin(report.connections)) {
    nlohmann::json row = Counts(origin.bytes);
    row["origin"] = origin.origin;
    row["file"] = report.files[origin.file].input.name;
    origins.push_back(std::move(row));
  }
  nlohmann::json files = nlohmann::json::array();
  std::size_t nothing_replayed = 0;
  for (std::size_t f = 0; f < report.files.size(); ++f) {
    const FileRow& file = report.files[f];
    const InputFile& input = file.input;
    nlohmann::json totals = FileTotals(report, f);
    // A file with nothing replayed is still listed: with 5, 0 and 2 requests in three files, there
    // are three rows and nothing_replayed is 1.
    const bool nothing = file.bytes.requests == 0;
    if (nothing) ++nothing_replayed;
    files.push_back({{"name", input.name},
                     {"grouping", input.grouping},
                     {"nothing_replayed", nothing},
                     {"totals", std::move(totals)}});
  }
  nlohmann::json totals = Counts(report.totals);
  totals["connections"] = used;
  totals["not_rebuilt"] = report.not_rebuilt;
  totals["failed"] = report.failed;
  totals["skipped"] = report.skipped.size();
  totals["skipped_by_reason"] = SkippedByReason(report, nullptr);
  AddLeftOut(report.from_cache, report.pushed, report.never_sent,
             report.not_an_origin_request, report.left_out_by_rule, &totals);
  totals["files_with_nothing_replayed"] = nothing_replayed;
  totals["proxied"] = report.proxied;
  totals["reconnects"] = report.reconnects;
  nlohmann::json headers = Headers(report.headers);
  nlohmann::json skipped = nlohmann::json::array();
  for (const SkippedRequest& request : report.skipped) {
    skipped.push_back(Skipped(request));
  }
  nlohmann::json left_out = nlohmann::json::array();
  for (const LeftOutEntry& entry : report.left_out) {
    left_out.push_back(LeftOut(report, entry));
  }
  // nlohmann::json sorts its keys, so the order here is not that of the output: arrived_as_sent,
  // added later, is written first. The tables are moved from and must not be used below.
  nlohmann::json document = {{"input", report.input},
                             {"policy", report.policy},
                             {"server", report.server},
                             {"cache_hits_included", report.include_cache_hits},
                             {"totals", std::move(totals)},
                             {"files", std::move(files)},
                             {"connections", std::move(connections)},
                             {"origins", std::move(origins)},
                             {"headers", std::move(headers)},
                             {"skipped", std::move(skipped)},
                             {"left_out", std::move(left_out)}};
  document["arrived_as_sent"] = report.arrived();
  // same_as_in_process is left out when no comparison was made, so its absence does not mean
  // false; difference appears only beside a false.
  if (report.compared) {
    document["same_as_in_process"] = report.difference.empty();
    if (!report.difference.empty()) {
      document["difference"] = report.difference;
    }
  }
  // Input text need not be UTF-8; it is written with replacement characters.
  out << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
      << "\n";
}

}  // namespace tambex_replay

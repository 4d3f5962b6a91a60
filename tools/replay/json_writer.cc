#include "json_writer.h"

#include <nlohmann/json.hpp>

namespace tambex_replay {

namespace {

nlohmann::json Counts(const ByteTotals& bytes) {
  return {{"requests", bytes.requests},
          {"plain_bytes", bytes.plain},
          {"protocol_bytes", bytes.protocol},
          {"response_protocol_bytes", bytes.response_protocol},
          {"hpack_bytes", bytes.hpack},
          {"hpack_per_origin_bytes", bytes.hpack_per_origin},
          {"saved", Saved(bytes.net(), bytes.plain)},
          {"hpack_saved", Saved(bytes.hpack, bytes.plain)},
          {"hpack_per_origin_saved",
           Saved(bytes.hpack_per_origin, bytes.plain)}};
}

nlohmann::json Skipped(const SkippedRequest& request) {
  return {{"where", request.where},
          {"entry", request.entry},
          {"reason", request.reason},
          {"failed", request.failed}};
}

}  // namespace

void JsonWriter::Write(const Report& report, std::ostream& out) {
  nlohmann::json connections = nlohmann::json::array();
  std::size_t used = 0;
  for (const ConnectionRow& connection : report.connections) {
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
  for (const FileRow& file : report.files) {
    nlohmann::json totals = Counts(file.bytes);
    totals["entries"] = file.input.entries;
    totals["connections"] = file.connections;
    totals["from_cache"] = file.input.from_cache;
    totals["proxied"] = file.input.proxied;
    totals["skipped"] = file.skipped;
    totals["failed"] = file.failed;
    totals["not_rebuilt"] = file.not_rebuilt;
    totals["reconnects"] = file.reconnects;
    files.push_back({{"name", file.input.name},
                     {"grouping", file.input.grouping},
                     {"totals", std::move(totals)}});
  }
  nlohmann::json totals = Counts(report.totals);
  totals["connections"] = used;
  totals["not_rebuilt"] = report.not_rebuilt;
  totals["failed"] = report.failed;
  totals["skipped"] = report.skipped.size();
  totals["from_cache"] = report.from_cache;
  totals["proxied"] = report.proxied;
  totals["reconnects"] = report.reconnects;
  nlohmann::json headers = nlohmann::json::array();
  for (const HeaderRow& row : report.headers) {
    headers.push_back({{"name", row.name},
                       {"requests", row.requests},
                       {"plain_bytes", row.plain},
                       {"protocol_bytes", row.protocol},
                       {"changes", row.changes},
                       {"full_after_id", row.full_after_id}});
  }
  nlohmann::json skipped = nlohmann::json::array();
  for (const SkippedRequest& request : report.skipped) {
    skipped.push_back(Skipped(request));
  }
  nlohmann::json document = {{"input", report.input},
                             {"policy", report.policy},
                             {"server", report.server},
                             {"cache_hits_included", report.include_cache_hits},
                             {"totals", std::move(totals)},
                             {"files", std::move(files)},
                             {"connections", std::move(connections)},
                             {"origins", std::move(origins)},
                             {"headers", std::move(headers)},
                             {"skipped", std::move(skipped)}};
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

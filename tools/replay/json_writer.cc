#include "json_writer.h"

#include <nlohmann/json.hpp>

namespace tambex_replay {

namespace {

nlohmann::json Counts(const ByteTotals& bytes) {
  return {{"requests", bytes.requests},
          {"plain_bytes", bytes.plain},
          {"protocol_bytes", bytes.protocol},
          {"response_protocol_bytes", bytes.response_protocol},
          {"hpack_bytes", bytes.hpack}};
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
    connections.push_back(std::move(row));
  }
  nlohmann::json totals = Counts(report.totals);
  totals["connections"] = used;
  totals["not_rebuilt"] = report.not_rebuilt;
  totals["failed"] = report.failed;
  totals["skipped"] = report.skipped.size();
  nlohmann::json skipped = nlohmann::json::array();
  for (const SkippedRequest& request : report.skipped) {
    skipped.push_back({{"where", request.where}, {"reason", request.reason}});
  }
  nlohmann::json document = {{"input", report.input},
                             {"policy", report.policy},
                             {"server", report.server},
                             {"totals", std::move(totals)},
                             {"connections", std::move(connections)},
                             {"skipped", std::move(skipped)}};
  // Input text need not be UTF-8; it is written with replacement characters.
  out << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
      << "\n";
}

}  // namespace tambex_replay

#include "replayer.h"

#include "byte_counter.h"
#include "hpack_counter.h"

namespace tambex_replay {

Report Replayer::Run(const Traffic& traffic, ReplaySession& session,
                     ProgressLine* progress) {
  Report report;
  report.skipped = traffic.skipped;
  report.connections.resize(traffic.connection_labels.size());
  for (std::size_t i = 0; i < traffic.connection_labels.size(); ++i) {
    report.connections[i].label = traffic.connection_labels[i];
  }
  HpackCounter hpack;
  std::size_t done = 0;
  for (const ReplayRequest& request : traffic.requests) {
    Outcome outcome;
    std::string error;
    if (!session.Play(request, &outcome, &error)) {
      report.skipped.push_back({request.where, error});
      ++report.failed;
    } else {
      RequestRow row;
      row.number = report.requests.size() + 1;
      row.connection = request.connection;
      row.method = request.method;
      row.url = request.url;
      row.bytes.requests = 1;
      row.bytes.plain = ByteCounter::Plain(request);
      row.bytes.protocol = outcome.protocol_bytes;
      row.bytes.response_protocol = outcome.response_protocol_bytes;
      // The same request on an HTTP/2 connection: one table per connection.
      row.bytes.hpack = hpack.Deflate(request.connection, request.http2_headers);
      row.resent = outcome.resent;
      row.rebuilt = outcome.rebuilt;
      row.problem = outcome.problem;
      if (!row.rebuilt) ++report.not_rebuilt;
      report.connections[request.connection].bytes.Add(row.bytes);
      report.totals.Add(row.bytes);
      report.requests.push_back(std::move(row));
    }
    if (progress != nullptr) progress->Update(++done);
  }
  return report;
}

}  // namespace tambex_replay

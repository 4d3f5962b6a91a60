/*
 * Plays the requests of a Traffic through a session, in order, and gathers the outcomes into a
 * Report. The rows for connections and files are sized and filled from the input first, since
 * requests refer to them by index. An answered request then gets a row whose byte counts are added
 * to its connection, its file and the run, while one that fails joins the skipped list.
 * Connections per file and the order of the skipped list are settled after the last request.
 */
#include "replayer.h"

#include <algorithm>
#include <map>
#include <set>

#include "byte_counter.h"
#include "header_tally.h"
#include "hpack_counter.h"
#include "request_builder.h"

namespace tambex_replay {

Report Replayer::Run(const Traffic& traffic, ReplaySession& session,
                     ProgressLine* progress) {
  Report report;
  report.skipped = traffic.skipped;
  report.left_out = traffic.left_out;
  // connection_files is read at the same indices, so it must be at least as long as
  // connection_labels.
  report.connections.resize(traffic.connection_labels.size());
  for (std::size_t i = 0; i < traffic.connection_labels.size(); ++i) {
    report.connections[i].label = traffic.connection_labels[i];
    report.connections[i].file = traffic.connection_files[i];
  }
  report.files.resize(traffic.files.size());
  for (std::size_t i = 0; i < traffic.files.size(); ++i) {
    report.files[i].input = traffic.files[i];
    const InputFile& input = traffic.files[i];
    report.from_cache += input.from_cache;
    report.pushed += input.pushed;
    report.never_sent += input.never_sent;
    report.not_an_origin_request += input.not_an_origin_request;
    for (const auto& rule : input.left_out_by_rule) {
      report.left_out_by_rule[rule.first] += rule.second;
    }
  }
  for (const SkippedRequest& skipped : traffic.skipped) {
    ++report.files[skipped.file].skipped;
  }
  HpackCounter hpack;
  HpackCounter hpack_per_origin;
  std::map<std::pair<std::size_t, std::string>, std::size_t> origin_index;
  HeaderTally tally;
  std::size_t done = 0;
  for (const ReplayRequest& request : traffic.requests) {
    FileRow& file = report.files[request.file];
    Outcome outcome;
    std::string error;
    // A failed request leaves the byte counts and both HPACK counters untouched; it is counted as
    // failed and as skipped.
    if (!session.Play(request, &outcome, &error)) {
      report.skipped.push_back({request.where, error, request.file,
                                request.entry, true,
                                "sent, and no echo came back"});
      ++report.failed;
      ++file.failed;
      ++file.skipped;
    } else {
      RequestRow row;
      // Numbers run over answered requests only: with three rows so far the next gets 4, even
      // after a failure in between.
      row.number = report.requests.size() + 1;
      row.connection = request.connection;
      row.file = request.file;
      row.entry = request.entry;
      row.where = request.where;
      row.method = request.method;
      row.url = request.url;
      row.bytes.requests = 1;
      row.bytes.plain = ByteCounter::Plain(request);
      row.bytes.protocol = outcome.protocol_bytes;
      row.bytes.response_protocol = outcome.response_protocol_bytes;
      // The same request on an HTTP/2 connection: one table per connection
      // as grouped, and one per origin, as HTTP/2 keeps one connection to
      // an origin.
      const HeaderList http2 = RequestBuilder::Http2Headers(request);
      row.bytes.hpack = hpack.Deflate(request.connection, http2);
      // emplace leaves an existing key's number alone and gives a new key the map's size before
      // insertion: 0, 1, 2 and so on. The file is part of the key, so one origin in two files gets
      // two tables.
      auto origin = origin_index
                        .emplace(std::make_pair(request.file, request.origin),
                                 origin_index.size())
                        .first->second;
      row.bytes.hpack_per_origin = hpack_per_origin.Deflate(origin, http2);
      row.resent = outcome.resent;
      row.rebuilt = outcome.rebuilt;
      row.reconnected = outcome.reconnected;
      row.proxied = request.proxied;
      row.from_cache = request.from_cache;
      row.problem = outcome.problem;
      if (!row.rebuilt) {
        ++report.not_rebuilt;
        ++file.not_rebuilt;
      }
      if (row.reconnected) {
        ++report.reconnects;
        ++file.reconnects;
      }
      if (row.proxied) ++report.proxied;
      ConnectionRow& connection = report.connections[request.connection];
      connection.origin = request.origin;
      connection.bytes.Add(row.bytes);
      file.bytes.Add(row.bytes);
      report.totals.Add(row.bytes);
      tally.Add(request, outcome);
      // Moving the row comes last, as the sums above still read row.bytes.
      report.requests.push_back(std::move(row));
    }
    // Failed requests count as done too, so the count reaches the number of requests.
    if (progress != nullptr) progress->Update(++done);
  }
  for (const ConnectionRow& connection : report.connections) {
    if (connection.bytes.requests > 0)
      ++report.files[connection.file].connections;
  }
  report.headers = tally.Rows();
  // Skipped requests by file and place in it.
  std::stable_sort(report.skipped.begin(), report.skipped.end(),
                   [](const SkippedRequest& a, const SkippedRequest& b) {
                     // Failures were appended behind the input's own skips, so a failed entry 2
                     // moves ahead of a skipped entry 5 of the same file.
                     return a.file != b.file ? a.file < b.file
                                             : a.entry < b.entry;
                   });
  return report;
}

}  // namespace tambex_replay

// The figures of one replay: every request, every connection, and the
// totals, in bytes. Writers turn it into a table, JSON, CSV or a plot.

#ifndef TOOLS_REPLAY_REPORT_H_
#define TOOLS_REPLAY_REPORT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "replay_request.h"

namespace tambex_replay {

// Bytes of some requests' heads, counted four ways.
struct ByteTotals {
  std::size_t requests = 0;
  std::size_t plain = 0;              // plain HTTP/1.1
  std::size_t protocol = 0;           // as the plug-in sent them
  std::size_t response_protocol = 0;  // the protocol's lines in the answers
  std::size_t hpack = 0;              // HPACK header blocks

  // What the protocol costs in all: its requests and its answers' lines.
  std::size_t net() const { return protocol + response_protocol; }
  void Add(const ByteTotals& other);
};

struct RequestRow {
  std::size_t number = 0;  // from 1, in the order sent
  std::size_t connection = 0;
  std::string method;
  std::string url;
  ByteTotals bytes;  // requests == 1
  bool resent = false;
  bool rebuilt = false;
  std::string problem;  // when not rebuilt
};

struct ConnectionRow {
  std::string label;
  ByteTotals bytes;
};

struct Report {
  std::string input;   // the file(s) replayed, for titles
  std::string policy;  // "default" or "all"; empty: the server's own
  std::string server;  // where the requests went, in words
  std::vector<RequestRow> requests;
  std::vector<ConnectionRow> connections;
  ByteTotals totals;
  // Requests of the input not replayed: unreadable ones and those the
  // network failed, with the reason.
  std::vector<SkippedRequest> skipped;
  std::size_t not_rebuilt = 0;
  // Of the skipped requests, those that were sent and never came back
  // rebuilt (the network failed, or the server answered without an echo):
  // like a request not rebuilt, they fail the replay.
  std::size_t failed = 0;
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_REPORT_H_

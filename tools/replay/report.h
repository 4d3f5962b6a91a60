// The figures of one replay: every request, every connection, every file,
// the header names that cost the bytes, and the totals, in bytes. Writers
// turn it into a table, JSON, CSV or a plot.

#ifndef TOOLS_REPLAY_REPORT_H_
#define TOOLS_REPLAY_REPORT_H_

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "replay_request.h"

namespace tambex_replay {

// Bytes of some requests' heads, counted five ways.
struct ByteTotals {
  std::size_t requests = 0;
  std::size_t plain = 0;              // plain HTTP/1.1
  std::size_t protocol = 0;           // as the plug-in sent them
  std::size_t response_protocol = 0;  // the protocol's lines in the answers
  // HPACK header blocks, Cookie split into crumbs: one table per connection
  // as grouped, and one per origin as HTTP/2 runs it.
  std::size_t hpack = 0;
  std::size_t hpack_per_origin = 0;

  // What the protocol costs in all: its requests and its answers' lines.
  std::size_t net() const { return protocol + response_protocol; }
  void Add(const ByteTotals& other);
  bool operator==(const ByteTotals& other) const;
  bool operator!=(const ByteTotals& other) const { return !(*this == other); }
};

// 1 - part / whole: the fraction saved against `whole`; 0 when it is 0
// (writers show a saving of nothing as "-" or null).
double Saved(std::size_t part, std::size_t whole);

struct RequestRow {
  std::size_t number = 0;  // from 1, in the order sent
  std::size_t connection = 0;
  std::size_t file = 0;
  std::size_t entry = 0;  // index in log.entries (or cases)
  std::string where;      // file and place, for messages
  std::string method;
  std::string url;
  ByteTotals bytes;  // requests == 1
  bool resent = false;
  bool rebuilt = false;
  bool reconnected = false;
  bool proxied = false;
  bool from_cache = false;
  std::string problem;  // when not rebuilt
};

struct ConnectionRow {
  std::string label;
  std::string origin;
  std::size_t file = 0;
  ByteTotals bytes;
};

// One input file's share.
struct FileRow {
  InputFile input;
  ByteTotals bytes;
  std::size_t connections = 0;  // that carried a request
  std::size_t skipped = 0;
  std::size_t failed = 0;
  std::size_t not_rebuilt = 0;
  std::size_t reconnects = 0;
};

// One header name over the whole input.
struct HeaderRow {
  std::string name;          // as first seen; rows in parentheses are no header
  std::size_t plain = 0;     // its lines as plain HTTP/1.1
  std::size_t protocol = 0;  // its lines in full, and its ids, as sent
  std::size_t requests = 0;  // requests that carried it
  // Requests whose value differed from the one before on their connection.
  std::size_t changes = 0;
  // Requests that sent it in full after it had gone as an id on their
  // connection.
  std::size_t full_after_id = 0;
};

struct Report {
  std::string input;   // the file(s) replayed, for titles
  std::string policy;  // "default" or "all"
  std::string server;  // where the requests went, in words
  std::vector<RequestRow> requests;
  std::vector<ConnectionRow> connections;
  std::vector<FileRow> files;
  // Sorted by bytes left after the protocol, largest first; rows summing
  // to the plain and net totals.
  std::vector<HeaderRow> headers;
  ByteTotals totals;
  // Requests of the input not replayed: unreadable ones and those the
  // network failed, with the reason.
  std::vector<SkippedRequest> skipped;
  std::size_t not_rebuilt = 0;
  // Of the skipped requests, those that were sent and never came back
  // rebuilt (the network failed, or the server answered without an echo):
  // like a request not rebuilt, they fail the replay.
  std::size_t failed = 0;
  std::size_t reconnects = 0;  // requests that had to open a new connection
  // Entries that went out to no origin, by reason and by rule, over all
  // files (browser-cache hits also when replayed on request), and those
  // left out, by file and entry.
  std::size_t from_cache = 0;
  std::size_t pushed = 0;
  std::size_t never_sent = 0;
  std::size_t not_an_origin_request = 0;
  std::map<std::string, std::size_t> left_out_by_rule;
  std::vector<LeftOutEntry> left_out;
  std::size_t proxied = 0;  // replayed requests that show a proxy
  bool include_cache_hits = false;
  // Over sockets: whether the figures were compared with the replay in
  // process, and where they differ (empty: nowhere). A server's policy may
  // differ from the library's, so a difference is reported, and fails the
  // run only when `strict_figures`.
  bool compared = false;
  std::string difference;
  bool strict_figures = false;

  // Whether every request was answered and reached the application
  // exactly as made.
  bool arrived() const { return not_rebuilt == 0 && failed == 0; }
  // Whether the run passes: every request arrived and, with
  // `strict_figures`, the figures equal those in process.
  bool ok() const {
    return arrived() && (!strict_figures || difference.empty());
  }
};

// The skipped requests (those that failed over the sockets among them),
// counted by the kind of their reason, most first (then by kind); of one
// file, or of all when `file` is null.
std::vector<std::pair<std::string, std::size_t>> SkippedByKind(
    const Report& report, const std::size_t* file);

// What of a file's entries went unreplayed, in words: "no entries", or
// "of 3 entries, 2 cannot go on a wire and 1 are browser-cache hits".
// `skipped` counts the entries it skipped; cache hits count unless
// `cache_hits_replayed`.
std::string UnreplayedInWords(const InputFile& file, std::size_t skipped,
                              bool cache_hits_replayed);

// The connections' rows folded into one per file and origin, in the order
// each origin first appears; the label says how many connections it holds.
// Rows without requests are left out.
std::vector<ConnectionRow> FoldByOrigin(const std::vector<ConnectionRow>& rows);

// Where the figures of a replay over sockets differ from those of the same
// traffic replayed in process: the first file whose totals differ, which
// totals, and its first request whose bytes differ. Empty when they agree.
std::string DifferenceBetween(const Report& over_sockets,
                              const Report& in_process);

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_REPORT_H_

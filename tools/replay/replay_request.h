// A user's traffic as the replay sees it: requests ready to send, each
// assigned to the connection it travels on, and the input's requests that
// could not be replayed.
//
// Readers (HAR, story) fill a Traffic; the grouping gives every request its
// connection; the replayer reads it. Plain values, no invariants beyond
// the comments.

#ifndef TOOLS_REPLAY_REPLAY_REQUEST_H_
#define TOOLS_REPLAY_REPLAY_REQUEST_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tambex_replay {

struct HeaderField {
  std::string name;
  std::string value;
};
using HeaderList = std::vector<HeaderField>;

struct ReplayRequest {
  std::string method;
  std::string target;  // the request line's path, with its query
  std::string scheme;  // "http" or "https"
  std::string url;     // for reports
  // The request as an HTTP/1.1 application sends it: Host first, one header
  // per name (repeated names joined), names spelled as the input spells them.
  HeaderList headers;
  // The request as HTTP/2 sends it, for HPACK, when the input gives it (a
  // story); empty: RequestBuilder::Http2Headers makes it from the above.
  HeaderList http2_headers;
  std::string body;
  // Requests with the same key travel on one connection.
  std::string connection_key;
  std::string connection_label;
  std::size_t connection = 0;       // set by ConnectionGrouping
  bool last_on_connection = false;  // likewise: its connection's last
  std::string where;                // position in the input, for messages
  std::size_t file = 0;             // index of its file in Traffic::files
  std::size_t entry = 0;            // its index in log.entries (or cases)
  std::string origin;               // scheme://host:port, for HTTP/2's grouping
  // It carries Forwarded, X-Forwarded-For or Via, which tell a server it
  // came through a proxy: servers never compress such a request.
  bool proxied = false;
  bool from_cache = false;  // a browser-cache hit, replayed on request
};

// A request of the input that is not replayed, and why.
struct SkippedRequest {
  std::string where;
  std::string reason;  // with what is particular to this request
  std::size_t file = 0;
  std::size_t entry = 0;
  bool failed = false;  // sent, and no echo came back
  // The reason without this request's particulars (field indices, names),
  // the same for every request skipped for it: what counts are kept by.
  std::string kind;
};

// Why an entry of the input stands for no request the browser sent to an
// origin server (kSent: it does).
enum class LeftOutReason {
  kSent,
  kFromCache,           // answered from the browser's own cache
  kPushed,              // a response the server pushed
  kNeverSent,           // blocked, failed before the network, no headers
  kNotAnOriginRequest,  // a proxy's CONNECT tunnel, a WebSocket
};

// An entry left out of the replay, by the rule that caught it.
struct LeftOutEntry {
  std::string where;
  std::size_t file = 0;
  std::size_t entry = 0;
  LeftOutReason reason = LeftOutReason::kSent;
  std::string rule;
  std::string method;  // as recorded, when a string
  std::string url;
};

// One input file, as read.
struct InputFile {
  std::string name;
  // How its requests were put on connections, in words.
  std::string grouping;
  std::size_t entries = 0;  // in log.entries (or cases)
  // Entries that went out to no origin, by reason. Browser-cache hits are
  // counted also when replayed on request.
  std::size_t from_cache = 0;
  std::size_t pushed = 0;
  std::size_t never_sent = 0;
  std::size_t not_an_origin_request = 0;
  std::map<std::string, std::size_t> left_out_by_rule;
  std::size_t proxied = 0;  // requests with Forwarded, X-Forwarded-For, Via

  // Counts an entry the rule `rule` gave `reason` to.
  void CountLeftOut(LeftOutReason reason, const std::string& rule) {
    switch (reason) {
      case LeftOutReason::kFromCache:
        ++from_cache;
        break;
      case LeftOutReason::kPushed:
        ++pushed;
        break;
      case LeftOutReason::kNeverSent:
        ++never_sent;
        break;
      case LeftOutReason::kNotAnOriginRequest:
        ++not_an_origin_request;
        break;
      case LeftOutReason::kSent:
        return;
    }
    ++left_out_by_rule[rule];
  }
};

// How the readers read HAR files.
struct ReadOptions {
  // Replay entries the browser answered from its cache, as requests.
  bool include_cache_hits = false;
  // For files without connection ids: at most this many connections per
  // origin, as browsers open them (1: one connection per origin).
  std::size_t connections_per_origin = 6;
};

struct Traffic {
  std::vector<ReplayRequest> requests;         // in the order they are sent
  std::vector<std::string> connection_labels;  // by connection index
  std::vector<std::size_t> connection_files;   // by connection index
  std::vector<SkippedRequest> skipped;
  // By file and log.entries index; cache hits replayed on request are in
  // `requests` instead.
  std::vector<LeftOutEntry> left_out;
  std::vector<InputFile> files;
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_REPLAY_REQUEST_H_

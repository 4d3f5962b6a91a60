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
  std::string target;     // the request line's path, with its query
  std::string scheme;     // "http" or "https"
  std::string url;        // for reports
  // The request as an HTTP/1.1 application sends it: Host first, one header
  // per name (repeated names joined), names spelled as the input spells them.
  HeaderList headers;
  // The request as HTTP/2 sends it, for HPACK: pseudo-headers first.
  HeaderList http2_headers;
  std::string body;
  // Requests with the same key travel on one connection.
  std::string connection_key;
  std::string connection_label;
  std::size_t connection = 0;  // set by ConnectionGrouping
  std::string where;           // position in the input, for messages
};

// A request of the input that is not replayed, and why.
struct SkippedRequest {
  std::string where;
  std::string reason;
};

struct Traffic {
  std::vector<ReplayRequest> requests;  // in the order they are sent
  std::vector<std::string> connection_labels;  // by connection index
  std::vector<SkippedRequest> skipped;
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_REPLAY_REQUEST_H_

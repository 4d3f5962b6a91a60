// Decides whether a HAR entry stands for a request the browser sent to an
// origin server, from the fields each recorder writes for what did not go
// out: an answer from the browser's own cache, a response the server pushed,
// a request blocked or failed before the network, a proxy's tunnel. Such an
// entry is left out of the replay, counted by its reason and by the rule
// that caught it: replaying it would count savings on bytes that never
// travelled.
//
// Every rule is here, one per recorder's convention; the first that holds
// names the reason. Rules look only at fields the document stream keeps
// (the response's status, statusText, headersSize, _transferSize and _error,
// the request's method, URL, httpVersion and headers, the entry's own
// members and timings), and never fail: a field of an unexpected type simply
// does not match.

#ifndef TOOLS_REPLAY_ENTRY_CLASSIFIER_H_
#define TOOLS_REPLAY_ENTRY_CLASSIFIER_H_

#include <cstddef>

#include <nlohmann/json.hpp>

#include "replay_request.h"

namespace tambex_replay {

// A rule that caught an entry, and the reason it gives.
struct Verdict {
  LeftOutReason reason = LeftOutReason::kSent;
  const char* rule = "";  // a stable name, as the JSON and CSV give it
};

class EntryClassifier {
 public:
  // The verdict on `entry`, a member of log.entries; `firefox` says whether
  // log.creator names Firefox, whose own rules hold for its files alone
  // (hand-written files often lack the same fields). kSent when no rule
  // holds.
  static Verdict Classify(const nlohmann::json& entry, bool firefox);

  // Whether a log.creator is Firefox's.
  static bool IsFirefox(const nlohmann::json& creator);

  // The reason's name in the JSON and CSV ("from_cache", "pushed",
  // "never_sent", "not_an_origin_request"; "" for kSent).
  static const char* Name(LeftOutReason reason);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_ENTRY_CLASSIFIER_H_

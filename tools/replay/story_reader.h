// Reads stories in the JSON format of the public hpack-test-case corpus:
// {"cases": [{"headers": [{":method": "GET"}, {":path": "/"}, ...]}, ...]}.
//
// Each case is one request, in story order; the requests of one
// :authority share one keep-alive connection. The pseudo-headers make the
// request line (":method", ":path") and Host (":authority", else a "host"
// header); HPACK gets the case's header list exactly as given. A case
// without a method, path or authority, or with ":status" (a response), is
// skipped.

#ifndef TOOLS_REPLAY_STORY_READER_H_
#define TOOLS_REPLAY_STORY_READER_H_

#include <string>

#include <nlohmann/json.hpp>

#include "replay_request.h"

namespace tambex_replay {

class StoryReader {
 public:
  // Appends the story's requests to `out->requests` and the cases it cannot
  // replay to `out->skipped`. False with `*error` set to
  // "NAME: field: problem" when `root` is not a story (no "cases" array);
  // `out` is then unchanged.
  static bool Read(const std::string& name, const nlohmann::json& root,
                   Traffic* out, std::string* error);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_STORY_READER_H_

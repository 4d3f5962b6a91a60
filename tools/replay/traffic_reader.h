// Reads the input files of a replay, HAR or story, into one Traffic with
// its connections assigned. Each file's connections are its own.

#ifndef TOOLS_REPLAY_TRAFFIC_READER_H_
#define TOOLS_REPLAY_TRAFFIC_READER_H_

#include <string>
#include <vector>

#include "replay_request.h"

namespace tambex_replay {

class TrafficReader {
 public:
  // Reads `paths` in order: a JSON object with "log" is HAR, one with
  // "cases" a story. False with `*error` (one line naming the file and the
  // field or position) when a file cannot be read or is neither.
  static bool Read(const std::vector<std::string>& paths, Traffic* out,
                   std::string* error);

  // The same for one document in memory; `name` stands for its file.
  static bool ReadText(const std::string& name, const std::string& text,
                       Traffic* out, std::string* error);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_TRAFFIC_READER_H_

// Reads the input files of a replay, HAR or story, into one Traffic with
// its connections assigned. Each file's connections are its own. Files are
// read as a stream: a HAR's entries are taken one at a time as the parser
// reaches them.

#ifndef TOOLS_REPLAY_TRAFFIC_READER_H_
#define TOOLS_REPLAY_TRAFFIC_READER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "replay_request.h"

namespace tambex_replay {

class TrafficReader {
 public:
  // Told after each chunk read: the file's index, bytes read of it, and
  // its size (0 when unknown, as for standard input).
  using Progress =
      std::function<void(std::size_t file, uint64_t read, uint64_t size)>;

  // Reads `paths` in order ("-" is standard input): a JSON object with
  // "log" is HAR, one with "cases" a story. False with `*error` (one line
  // naming the file and the field or position) when a file cannot be read
  // or is neither.
  static bool Read(const std::vector<std::string>& paths,
                   const ReadOptions& options, Traffic* out, std::string* error,
                   const Progress& progress = nullptr);
  static bool Read(const std::vector<std::string>& paths, Traffic* out,
                   std::string* error) {
    return Read(paths, ReadOptions(), out, error);
  }

  // The same for one document in memory; `name` stands for its file.
  static bool ReadText(const std::string& name, const std::string& text,
                       const ReadOptions& options, Traffic* out,
                       std::string* error);
  static bool ReadText(const std::string& name, const std::string& text,
                       Traffic* out, std::string* error) {
    return ReadText(name, text, ReadOptions(), out, error);
  }
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_TRAFFIC_READER_H_

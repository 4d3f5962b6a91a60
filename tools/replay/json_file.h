// Reads a JSON file for the input readers, turning every way it can fail
// into one line that names the file and the place.

#ifndef TOOLS_REPLAY_JSON_FILE_H_
#define TOOLS_REPLAY_JSON_FILE_H_

#include <string>

#include <nlohmann/json.hpp>

namespace tambex_replay {

class JsonFile {
 public:
  // Parses the file at `path` into `*out`. False with `*error` set to
  // "PATH: ..." when the file cannot be read or is not JSON (with the line
  // and column where it stops being JSON).
  static bool Load(const std::string& path, nlohmann::json* out,
                   std::string* error);

  // The same for JSON text already in memory; `name` stands for the file in
  // messages.
  static bool Parse(const std::string& name, const std::string& text,
                    nlohmann::json* out, std::string* error);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_JSON_FILE_H_

// Walks a JSON document of the replay's input as the parser reads it,
// keeping only what the readers use: each HAR entry is built alone and
// handed on, then dropped (without its response body, headers and cookies,
// which the replay never reads), so a large HAR never exists as one tree.
// A story's "cases" and the HAR creator are small and kept whole.

#ifndef TOOLS_REPLAY_DOCUMENT_STREAM_H_
#define TOOLS_REPLAY_DOCUMENT_STREAM_H_

#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "input_buffer.h"

namespace tambex_replay {

// What the walk found besides the entries.
struct DocumentShape {
  bool root_is_object = false;
  bool has_log = false;
  bool log_is_object = false;
  bool has_entries = false;  // log.entries seen
  bool entries_is_array = false;
  bool has_cases = false;
  nlohmann::json cases;    // a story's "cases", as given
  nlohmann::json creator;  // log.creator, null when absent
};

class DocumentStream {
 public:
  // Takes each entry of log.entries with its index; false stops the walk
  // (the callee has set the error).
  using EntrySink =
      std::function<bool(nlohmann::json&& entry, std::size_t index)>;

  // Reads `input` to its end. False with `*error` set to "NAME: ..." when
  // it is not JSON (with the line and column) or a sink refused an entry.
  static bool Walk(const std::string& name, InputBuffer& input,
                   const EntrySink& sink, DocumentShape* shape,
                   std::string* error);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_DOCUMENT_STREAM_H_

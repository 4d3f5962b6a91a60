// Reads HAR 1.2 files, as browsers' developer tools export them, into
// requests to replay.
//
// Entries are taken in start order (startedDateTime; entries that started
// at the same instant keep the file's order). Entries that stand for no
// request sent to an origin (EntryClassifier) are left out and counted;
// browser-cache hits are replayed when asked for. An entry with a member
// missing or of the wrong type is skipped with the field and what it is;
// a header value that is an array of strings is read as repeated headers.
// In a file with connection ids an entry travels on the connection its
// `connection` field names (within its origin), or on one per origin when
// it names none; in a file without any, an origin's requests are spread
// over up to ReadOptions::connections_per_origin connections as a browser
// spreads them, by the entries' start and end times. The request line comes
// from the entry's method and URL; Host from the Host header, else an
// HTTP/2 ":authority" pseudo-header, else the URL. Responses are not read
// beyond the fields the classifier needs.

#ifndef TOOLS_REPLAY_HAR_READER_H_
#define TOOLS_REPLAY_HAR_READER_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "replay_request.h"

namespace tambex_replay {

class HarReader {
 public:
  HarReader(std::string name, const ReadOptions& options);
  ~HarReader();
  HarReader(const HarReader&) = delete;
  HarReader& operator=(const HarReader&) = delete;

  // Takes log.entries[index], as the document is read.
  void Add(const nlohmann::json& entry, std::size_t index);

  // After the last entry: appends the requests, in start order, to
  // `out->requests`, the entries left out to `out->left_out` and the
  // entries it cannot replay (a member missing or of the wrong type, not
  // http or https, a header that cannot go on an HTTP/1.1 wire) to
  // `out->skipped`, and fills `file` (grouping, counts of what was left
  // out). `creator` is log.creator.
  void Finish(const nlohmann::json& creator, Traffic* out, InputFile* file);

  // Milliseconds since 1970 of an ISO 8601 date and time such as
  // "2026-12-22T19:14:02.123+01:00" (seconds, fraction and zone optional;
  // no zone is UTC). False when `text` is not one.
  static bool ParseDateTime(const std::string& text, double* ms);

  struct Entry;  // an entry as read, defined with the reader

 private:
  std::string name_;
  ReadOptions options_;
  std::vector<Entry> entries_;
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_HAR_READER_H_

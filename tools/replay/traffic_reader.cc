/*
 * Turns input files into one Traffic for the replay. Each document is walked once as a stream:
 * entries go to the HAR reader as they come, and the shape found on the way then decides whether
 * it is HAR, a story or neither. What a document yields is tagged with its file's name and index
 * and appended in the order of the paths; connections are assigned once, after the last file. The
 * caller's Traffic is replaced only on success.
 */
#include "traffic_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "connection_grouping.h"
#include "document_stream.h"
#include "har_reader.h"
#include "input_buffer.h"
#include "request_builder.h"
#include "story_reader.h"

namespace tambex_replay {

namespace {

// Whether a request shows it came through a proxy.
bool Proxied(const ReplayRequest& request) {
  for (const HeaderField& header : request.headers) {
    // Header names are case-insensitive in HTTP, so "Via" and "via" must both match.
    const std::string name = RequestBuilder::Lower(header.name);
    if (name == "forwarded" || name == "x-forwarded-for" || name == "via") {
      return true;
    }
  }
  return false;
}

// Reads one document from `input` into `out` as file `file_index`, its
// connection keys made its own.
bool ReadDocument(const std::string& name, InputBuffer& input,
                  const ReadOptions& options, std::size_t file_index,
                  Traffic* out, std::string* error) {
  HarReader har(name, options);
  DocumentShape shape;
  auto sink = [&](nlohmann::json&& entry, std::size_t index) {
    har.Add(entry, index);
    return true;
  };
  if (!DocumentStream::Walk(name, input, sink, &shape, error)) return false;

  // Local to this document, so the names and keys added below touch only its own items, not those
  // of earlier files.
  Traffic traffic;
  InputFile file;
  file.name = name;
  // Tested before "cases": a document that has both is read as HAR.
  if (shape.has_log) {
    if (!shape.root_is_object) {
      *error = name + ": not a HAR file: the top level is not an object";
      return false;
    }
    if (!shape.log_is_object) {
      *error = name + ": log: missing or not an object";
      return false;
    }
    if (!shape.entries_is_array) {
      *error = name + ": log.entries: missing or not an array";
      return false;
    }
    har.Finish(shape.creator, &traffic, &file);
  } else if (shape.has_cases) {
    // StoryReader expects the array under "cases", so a root with that single key is built around
    // it.
    nlohmann::json root = {{"cases", std::move(shape.cases)}};
    if (!StoryReader::Read(name, root, &traffic, error)) return false;
    // Counts every case, including those StoryReader put among the skipped.
    file.entries = root["cases"].size();
    file.grouping = "one connection per authority: stories name none";
  } else {
    *error = name +
             ": neither HAR (no \"log\" object) nor a story (no "
             "\"cases\" array)";
    return false;
  }
  for (ReplayRequest& request : traffic.requests) {
    // Two files that use the same key must not share a connection: "7" becomes "0 7" in the first
    // file and "1 7" in the second.
    request.connection_key =
        std::to_string(file_index) + " " + request.connection_key;
    request.where = name + ": " + request.where;
    request.file = file_index;
    // Has to come before the request is moved into the output, which may leave its headers empty.
    request.proxied = Proxied(request);
    if (request.proxied) ++file.proxied;
    out->requests.push_back(std::move(request));
  }
  for (SkippedRequest& skipped : traffic.skipped) {
    skipped.where = name + ": " + skipped.where;
    skipped.file = file_index;
    out->skipped.push_back(std::move(skipped));
  }
  for (LeftOutEntry& left : traffic.left_out) {
    left.where = name + ": " + left.where;
    left.file = file_index;
    out->left_out.push_back(std::move(left));
  }
  out->files.push_back(std::move(file));
  return true;
}

// Opens `path` for reading ("-": standard input); -1 with `*error`.
int Open(const std::string& path, uint64_t* size, std::string* error) {
  *size = 0;
  // Descriptor 0 is standard input; its size stays 0, as for a pipe.
  if (path == "-") return 0;
  struct stat info;
  // Opening a directory for reading succeeds on POSIX systems, so it is caught here. If stat
  // itself fails, open below meets the problem and supplies the reason.
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = path + ": cannot read: it is a directory";
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": cannot read: " + std::strerror(errno);
    return -1;
  }
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    *size = static_cast<uint64_t>(info.st_size);
  }
  return fd;
}

}  // namespace

bool TrafficReader::Read(const std::vector<std::string>& paths,
                         const ReadOptions& options, Traffic* out,
                         std::string* error, const Progress& progress) {
  Traffic traffic;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string name = paths[i] == "-" ? "standard input" : paths[i];
    uint64_t size = 0;
    const int fd = Open(paths[i], &size, error);
    if (fd < 0) return false;
    InputBuffer::Progress report;
    if (progress) {
      // Holding the callback by reference is fine because the buffer that calls it lives no longer
      // than this pass of the loop.
      report = [&progress, i, size](uint64_t read) { progress(i, read, size); };
    }
    InputBuffer input(fd, report);
    const bool ok = ReadDocument(name, input, options, i, &traffic, error);
    // Closed before the result is looked at, so a failed document leaves no descriptor open.
    // Standard input was not opened here and stays open.
    if (fd != 0) ::close(fd);
    if (!ok) return false;
  }
  ConnectionGrouping::Assign(&traffic);
  *out = std::move(traffic);
  return true;
}

bool TrafficReader::ReadText(const std::string& name, const std::string& text,
                             const ReadOptions& options, Traffic* out,
                             std::string* error) {
  Traffic traffic;
  InputBuffer input(text);
  // A single text counts as file 0 and gets the same tags as a file would.
  if (!ReadDocument(name, input, options, 0, &traffic, error)) return false;
  ConnectionGrouping::Assign(&traffic);
  *out = std::move(traffic);
  return true;
}

}  // namespace tambex_replay

#include "traffic_reader.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "connection_grouping.h"
#include "har_reader.h"
#include "json_file.h"
#include "story_reader.h"

namespace tambex_replay {

namespace {

// Reads one parsed document into `out`, its connection keys made its own.
bool ReadDocument(const std::string& name, const nlohmann::json& root,
                  std::size_t file_index, Traffic* out, std::string* error) {
  Traffic traffic;
  bool ok;
  if (root.is_object() && root.contains("log")) {
    ok = HarReader::Read(name, root, &traffic, error);
  } else if (root.is_object() && root.contains("cases")) {
    ok = StoryReader::Read(name, root, &traffic, error);
  } else {
    *error = name + ": neither HAR (no \"log\" object) nor a story (no "
                    "\"cases\" array)";
    ok = false;
  }
  if (!ok) return false;
  for (ReplayRequest& request : traffic.requests) {
    request.connection_key =
        std::to_string(file_index) + " " + request.connection_key;
    request.where = name + ": " + request.where;
    out->requests.push_back(std::move(request));
  }
  for (SkippedRequest& skipped : traffic.skipped) {
    skipped.where = name + ": " + skipped.where;
    out->skipped.push_back(std::move(skipped));
  }
  return true;
}

}  // namespace

bool TrafficReader::Read(const std::vector<std::string>& paths, Traffic* out,
                         std::string* error) {
  Traffic traffic;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    nlohmann::json root;
    if (!JsonFile::Load(paths[i], &root, error) ||
        !ReadDocument(paths[i], root, i, &traffic, error)) {
      return false;
    }
  }
  ConnectionGrouping::Assign(&traffic);
  *out = std::move(traffic);
  return true;
}

bool TrafficReader::ReadText(const std::string& name, const std::string& text,
                             Traffic* out, std::string* error) {
  nlohmann::json root;
  Traffic traffic;
  if (!JsonFile::Parse(name, text, &root, error) ||
      !ReadDocument(name, root, 0, &traffic, error)) {
    return false;
  }
  ConnectionGrouping::Assign(&traffic);
  *out = std::move(traffic);
  return true;
}

}  // namespace tambex_replay

/*
 * Assign turns connection keys into dense indexes into the label and file lists; Spread works out
 * such slots from timings alone and touches no Traffic.
 */
#include "connection_grouping.h"

#include <algorithm>
#include <map>
#include <string>

namespace tambex_replay {

void ConnectionGrouping::Assign(Traffic* traffic) {
  std::map<std::string, std::size_t> index_of_key;
  traffic->connection_labels.clear();
  traffic->connection_files.clear();
  for (ReplayRequest& request : traffic->requests) {
    // The size offered is the next free index; for a known key emplace inserts nothing and returns
    // the existing entry.
    auto inserted = index_of_key.emplace(request.connection_key,
                                         traffic->connection_labels.size());
    if (inserted.second) {
      traffic->connection_labels.push_back(request.connection_label);
      traffic->connection_files.push_back(request.file);
    }
    request.connection = inserted.first->second;
  }
  std::vector<bool> seen(traffic->connection_labels.size(), false);
  // Walking backwards, the first request met on a connection is its last.
  for (auto request = traffic->requests.rbegin();
       request != traffic->requests.rend(); ++request) {
    request->last_on_connection = !seen[request->connection];
    seen[request->connection] = true;
  }
}

std::vector<std::size_t> ConnectionGrouping::Spread(
    const std::vector<Busy>& requests, std::size_t limit) {
  std::vector<double> free_at;  // by connection: when its last answer ends
  std::vector<std::size_t> slots;
  slots.reserve(requests.size());
  for (const Busy& request : requests) {
    // The connection idle longest, or (all busy) the first to be free.
    std::size_t chosen = 0;
    for (std::size_t i = 1; i < free_at.size(); ++i) {
      if (free_at[i] < free_at[chosen]) chosen = i;
    }
    // With limit 2, requests at 0-100, 10-50 and 20-30 get slots 0, 1 and 1: the third waits until
    // 50 and holds its connection until 60.
    const bool all_busy = free_at.empty() || free_at[chosen] > request.start;
    if (all_busy && free_at.size() < limit) {
      chosen = free_at.size();
      free_at.push_back(request.start);
    }
    const double begins = std::max(free_at[chosen], request.start);
    // An end before the start counts as no duration, so free_at never moves back.
    free_at[chosen] = begins + std::max(0.0, request.end - request.start);
    slots.push_back(chosen);
  }
  return slots;
}

}  // namespace tambex_replay

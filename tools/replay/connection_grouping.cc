#include "connection_grouping.h"

#include <map>
#include <string>

namespace tambex_replay {

void ConnectionGrouping::Assign(Traffic* traffic) {
  std::map<std::string, std::size_t> index_of_key;
  traffic->connection_labels.clear();
  for (ReplayRequest& request : traffic->requests) {
    auto inserted = index_of_key.emplace(request.connection_key,
                                         traffic->connection_labels.size());
    if (inserted.second) {
      traffic->connection_labels.push_back(request.connection_label);
    }
    request.connection = inserted.first->second;
  }
}

}  // namespace tambex_replay

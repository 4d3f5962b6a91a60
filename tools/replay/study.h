// A study of many input files (a crawl: one page load a file): each file
// is replayed alone and summed up in one record, a JSON object, and the
// records are merged here in input order into the study's figures. The
// record is also what --jsonl writes for the file, and what a distributed
// map step hands back; merging records gives the same figures wherever
// they were made.
//
// A record holds the file's "name", "status" ("replayed", "nothing_replayed"
// or "failed"), the file's totals as the JSON report gives them, its rows
// per header name, and for a failed file "error", the one-line reason.
//
// What the study keeps grows with the number of files by three numbers a
// page replayed (its savings, for the distribution) and a line per failed
// file; everything else is summed as it comes.

#ifndef TOOLS_REPLAY_STUDY_H_
#define TOOLS_REPLAY_STUDY_H_

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "report.h"

namespace tambex_replay {

// The saving per page against plain HTTP/1.1, in three points of its
// distribution, by the nearest rank: the value at rank ceil(q * n) of the n
// pages sorted, for q = 0.1, 0.5 and 0.9.
struct SavingSpread {
  double p10 = 0;
  double median = 0;
  double p90 = 0;
};

class Study {
 public:
  // The record of one file replayed alone, `report` holding that file
  // alone; `why_nothing` says why nothing was replayed when so.
  static nlohmann::json Record(const Report& report,
                               const std::string& why_nothing);
  // The record of a file that could not be replayed at all.
  static nlohmann::json FailedRecord(const std::string& name,
                                     const std::string& error);

  // Merges one file's record; records come in input order.
  void Add(const nlohmann::json& record);

  // The merged totals, as the JSON report's "totals" gives them, with the
  // counts of files and "saved_per_page" (pages, and the spread of the
  // protocol's saving, HPACK's per connection and per origin).
  nlohmann::json Totals() const;
  // The rows per header name, names folded to the spelling seen first,
  // sorted by bytes left after the protocol, largest first.
  std::vector<HeaderRow> Headers() const;

  std::size_t files() const { return files_; }
  std::size_t files_replayed() const { return files_replayed_; }
  std::size_t files_with_nothing() const { return files_with_nothing_; }
  // The failed files and why, in input order.
  const std::vector<std::pair<std::string, std::string>>& files_failed() const {
    return files_failed_;
  }
  const ByteTotals& bytes() const { return bytes_; }
  std::size_t not_rebuilt() const { return not_rebuilt_; }
  std::size_t failed_requests() const { return failed_requests_; }
  // Lines naming requests that did not arrive as sent, the first few.
  const std::vector<std::string>& problems() const { return problems_; }

  // The savings per page: the protocol's (answers' lines included),
  // HPACK's per connection and per origin; one value a page replayed.
  const std::vector<double>& protocol_savings() const { return protocol_; }
  const std::vector<double>& hpack_savings() const { return hpack_; }
  const std::vector<double>& hpack_origin_savings() const {
    return hpack_origin_;
  }
  static SavingSpread Spread(std::vector<double> values);

  static constexpr std::size_t kProblemsKept = 10;

 private:
  std::size_t files_ = 0;
  std::size_t files_replayed_ = 0;
  std::size_t files_with_nothing_ = 0;
  std::vector<std::pair<std::string, std::string>> files_failed_;
  ByteTotals bytes_;
  // The other summed counts of the totals, by their JSON name.
  std::map<std::string, std::size_t> counts_;
  std::map<std::string, std::size_t> left_out_by_rule_;
  std::map<std::string, std::size_t> skipped_by_reason_;
  std::size_t not_rebuilt_ = 0;
  std::size_t failed_requests_ = 0;
  std::vector<std::string> problems_;
  std::map<std::string, HeaderRow> headers_;  // by lower-case name
  std::vector<double> protocol_, hpack_, hpack_origin_;
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_STUDY_H_

// What costs the bytes: per header name, over all requests replayed, its
// bytes as plain HTTP/1.1 and as the protocol sent it, how often its value
// changed on its connection, and how often it went in full after it had
// gone as an id there.
//
// A header that went in full costs its line; one that went as an id costs
// its id in the entries list ("3, "). What no header owns goes in two rows
// of their own: "(request line)" (the request line and the blank line, the
// same both ways) and "(protocol)" (the offer, the entries header's name
// and dictionary id, the answers' lines, the first send of a request sent
// twice). The rows add up to the plain and net totals.

#ifndef TOOLS_REPLAY_HEADER_TALLY_H_
#define TOOLS_REPLAY_HEADER_TALLY_H_

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "replay_request.h"
#include "replay_session.h"
#include "report.h"

namespace tambex_replay {

class HeaderTally {
 public:
  // Counts one request replayed with `outcome`.
  void Add(const ReplayRequest& request, const Outcome& outcome);

  // The rows, sorted by bytes left after the protocol, largest first.
  std::vector<HeaderRow> Rows() const;

 private:
  HeaderRow& Row(const std::string& name);

  std::map<std::string, HeaderRow> rows_;  // by lower-case name
  // By connection and lower-case name: the last value sent, and whether it
  // went as an id.
  std::map<std::pair<std::size_t, std::string>, std::string> last_value_;
  std::map<std::pair<std::size_t, std::string>, bool> had_id_;
  // By connection: the name each id stands for, from the answers.
  std::map<std::size_t, std::map<std::string, std::string>> names_of_ids_;
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_HEADER_TALLY_H_

// A server that speaks the protocol, for tests, tools and benchmarks.
//
// One instance is the server's end of one connection. Receive() takes a
// request as it left the client, expands its entries header back into the
// headers it stands for and notes what was sent in full; Respond() answers
// with a dictionary header that gives ids to the values sent in full that
// have none yet (under names that are HTTP tokens), or with a stop when one
// is scheduled. Ids come from a counter
// and never change meaning. An id the server never gave is recorded as an
// error rather than guessed at.

#ifndef TESTS_SUPPORT_COOPERATING_SERVER_H_
#define TESTS_SUPPORT_COOPERATING_SERVER_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"

namespace tambex_test {

class CooperatingServer {
 public:
  explicit CooperatingServer(std::string dictionary_id = "D7",
                             int first_id = 1);

  // Reads a request as sent on the wire. Returns the request the server
  // understands: entries expanded (appended at the end), protocol headers
  // removed.
  net::HttpRequestHeaders Receive(const net::HttpRequestHeaders& wire);

  // The answer to the last request received.
  net::HttpResponseHeaders Respond();

  // The next response stops the protocol: with status 400 and "0" when
  // `ask_resend`, with status 200 and "1" otherwise.
  void StopNext(bool ask_resend) {
    stop_next_ = true;
    ask_resend_ = ask_resend;
  }

  // Whether the server answers offers at all; a server that does not speaks
  // plain HTTP.
  void set_speaks_protocol(bool speaks) { speaks_protocol_ = speaks; }
  // Whether Respond() gives ids to new values.
  void set_learning(bool learning) { learning_ = learning; }

  const std::string& dictionary_id() const { return dictionary_id_; }
  bool saw_offer() const { return saw_offer_; }
  // The value of the client's stop header in the last request, or null.
  const std::string* client_stop() const {
    return has_client_stop_ ? &client_stop_ : nullptr;
  }
  // Every id given so far, with the header it stands for.
  const std::map<int, std::pair<std::string, std::string>>& ids() const {
    return ids_;
  }
  // Ids that arrived in an entries header and were never given, in order.
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  int FindId(const std::string& name, const std::string& value) const;

  std::string dictionary_id_;
  int next_id_;
  bool speaks_protocol_ = true;
  bool learning_ = true;
  bool stop_next_ = false;
  bool ask_resend_ = false;
  bool saw_offer_ = false;
  bool in_protocol_ = false;
  bool has_client_stop_ = false;
  std::string client_stop_;
  bool last_was_protocol_ = false;
  std::vector<std::pair<std::string, std::string>> sent_in_full_;
  std::map<int, std::pair<std::string, std::string>> ids_;
  std::vector<std::string> errors_;
};

// The request's header lines sorted by name and value, so that requests
// whose headers came in another order compare equal.
std::vector<std::string> SortedLines(const net::HttpRequestHeaders& headers);

}  // namespace tambex_test

#endif  // TESTS_SUPPORT_COOPERATING_SERVER_H_

// The server side the library ships (tambex_server::ServerConnection), seen
// through the stand-in host's header containers, for tests, tools, benchmarks
// and fuzzers.
//
// One instance is the server's end of one connection. Receive() hands a
// request as it left the client to the server side and returns what the
// application gets; Respond() builds the response with the server side's
// protocol header (a 400 with its stop after a rejection). Everything the
// protocol decides is the library's; this adapter adds only what tests need
// around it: a few server faults (state lost, the operator's stop, answers
// without new ids) and a record of the ids given and of the rejections.
// Scripted answers a real server would never give (malformed or hostile
// dictionaries) are not made here: tests write them out themselves.

#ifndef HARNESS_COOPERATING_SERVER_H_
#define HARNESS_COOPERATING_SERVER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "tambex_server/policy.h"
#include "tambex_server/server_connection.h"

namespace tambex_test {

// Policy::All() with a fixed dictionary id: every header that may have an id
// gets one, and the ids a test expects can be written out.
tambex_server::Policy EveryHeader(const std::string& dictionary_id = "D7");

class CooperatingServer {
 public:
  // The policy is copied and outlives the server side it configures.
  explicit CooperatingServer(tambex_server::Policy policy = EveryHeader(),
                             uint64_t seed = 0);
  CooperatingServer(const CooperatingServer&) = delete;
  CooperatingServer& operator=(const CooperatingServer&) = delete;

  // Decodes a request as sent on the wire and returns the request the
  // application sees. A rejected request reaches no application: the
  // result is empty, last_kind() is kRejected and Respond() asks for the
  // request again.
  net::HttpRequestHeaders Receive(const net::HttpRequestHeaders& wire);

  // The answer to the last request received: status 200 with a
  // Content-Type and the server side's protocol header, if any; status 400
  // with its stop after a rejection. Nothing of the protocol when no
  // request is waiting for its answer.
  net::HttpResponseHeaders Respond();

  // Faults. The server side forgets the connection, as after a restart
  // behind a kept connection: the next compressed request is rejected.
  void Restart();
  // The operator switches the protocol off: the next answer carries the
  // server's stop.
  void StopNext() { connection_->Stop(); }
  // Whether answers give new ids. When not, an offer is answered with the
  // dictionary id alone and other requests with nothing; the server side
  // gives nothing, so it still agrees with the client.
  void set_learning(bool learning) { learning_ = learning; }

  tambex_server::RequestKind last_kind() const { return last_kind_; }
  // The dictionary id of the connection; empty before the offer.
  const std::string& dictionary_id() const {
    return connection_->dictionary_id();
  }
  const tambex_server::ServerConnection& connection() const {
    return *connection_;
  }
  bool saw_offer() const { return saw_offer_; }
  // Requests rejected so far, over restarts.
  int rejected() const { return rejected_; }
  // Every id the server side gave since it last started, with the header it
  // stands for.
  const std::map<int, std::pair<std::string, std::string>>& ids() const {
    return ids_;
  }

 private:
  // Notes the ids that `answer` gives to headers of the last request.
  void RecordIds(const std::string& answer);

  tambex_server::Policy policy_;
  uint64_t seed_;
  std::unique_ptr<tambex_server::ServerConnection> connection_;
  bool learning_ = true;
  bool awaiting_answer_ = false;
  bool saw_offer_ = false;
  int rejected_ = 0;
  tambex_server::RequestKind last_kind_ = tambex_server::RequestKind::kPlain;
  // The last request as the application got it.
  tambex_server::Headers decoded_;
  std::map<int, std::pair<std::string, std::string>> ids_;
};

// The same headers, in order, in the server library's container.
tambex_server::Headers ToServerHeaders(const net::HttpRequestHeaders& request);

// The request's header lines sorted by name and value, so that requests
// whose headers came in another order compare equal.
std::vector<std::string> SortedLines(const net::HttpRequestHeaders& headers);

}  // namespace tambex_test

#endif  // HARNESS_COOPERATING_SERVER_H_

// One connection of the checker playing a client of the protocol: it
// offers, learns the ids the server's dictionary headers give for the
// values it sent in full, and builds compressed requests as our client
// builds them (every header whose value has an id removed, the entries
// header last, each id written "%d, ", the dictionary id at the end).

#ifndef TOOLS_CHECK_SESSION_H_
#define TOOLS_CHECK_SESSION_H_

#include <map>
#include <memory>
#include <set>
#include <string>

#include "check_case.h"
#include "check_connection.h"
#include "dictionary_header.h"
#include "request.h"

namespace tambex_check {

struct Pair {
  std::string name;
  std::string value;
};

class Session {
 public:
  explicit Session(const Target& target) : target_(target) {}

  // Connects. False with *error when the server cannot be reached.
  bool Open(std::string* error);

  // Sends `request` (one byte per write with `split`) and reads its answer.
  bool Exchange(const Request& request, Answer* answer, std::string* error,
                bool split = false);

  // Sends an offer for the application's headers `app`: the offer header,
  // Cache-Control: no-cache in place of the application's, and learns the
  // answer's dictionary. False with *error (a failure message) when the
  // answer carries none that the client could read.
  bool Offer(const HeaderList& app, Answer* answer, std::string* error);

  // Learns the ids of `answer`'s dictionary header, if it carries one, for
  // the headers `sent_in_full`. False with *error when the header cannot
  // be read, names a header not sent in full or gives an id twice.
  bool Learn(const Answer& answer, const HeaderList& sent_in_full,
             std::string* error);

  // The request our client sends for `app` now: headers with an id are
  // removed and listed in the entries header, after all others.
  // *sent_in_full gets the headers left in full.
  Request Compressed(const HeaderList& app, HeaderList* sent_in_full) const;

  // What the application must get for Compressed(app): the headers sent in
  // full in their order, then, at the entries header's place, the listed
  // pairs in their order, each name as the request that taught it spelled
  // it.
  HeaderList Expanded(const HeaderList& app) const;

  // Sends Compressed(app), reads the answer and learns from it.
  bool SendCompressed(const HeaderList& app, Answer* answer,
                      std::string* error);

  // The id learnt for `name` (any case) with exactly `value`; -1 if none.
  long long IdFor(const std::string& name, const std::string& value) const;
  // "12, 40, D7" for `ids`.
  std::string EntriesValue(const std::vector<long long>& ids) const;

  const std::string& dictionary_id() const { return dictionary_id_; }
  const std::map<long long, Pair>& ids() const { return ids_; }
  // Pair bytes learnt, counted as the client counts them.
  std::size_t pair_bytes() const { return pair_bytes_; }
  CheckConnection& connection() { return *connection_; }
  // Whether the last exchange found the connection closed by the server: a
  // server may close it after a rejection, and then holds nothing for it.
  bool closed() const { return connection_ && connection_->closed(); }
  // Starts over on a new connection, as a client's host does when the
  // server closed the old one; what was learnt is forgotten.
  bool Reopen(std::string* error);

  // After Offer() or Learn() failed: the number of the case whose rule the
  // answer broke ("1.1" no dictionary, "1.2" one the client cannot read,
  // "1.4" an entry for a header not sent in full on the offer, "7.2" on a
  // later answer, "7.1" an id given twice); "" for none of them.
  const std::string& fault_case() const { return fault_case_; }

  // How many answers, over every session of the process, carried the
  // server's own stop (x-TAMbex-Stop without a dictionary, on anything but
  // a rejection), or answered a connection's first offer without a
  // dictionary: the contract
  // lets a server stop at any time, so a case whose exchanges met one did
  // not see the server's rules at work.
  static int ServerStops();

 private:
  const Target& target_;
  std::unique_ptr<CheckConnection> connection_;
  std::string dictionary_id_;
  std::map<long long, Pair> ids_;  // Host's ids aside
  std::set<long long> host_ids_;
  std::size_t pair_bytes_ = 0;
  std::string fault_case_;
  int exchanges_ = 0;  // on the connection open now
};

// The offer header and the Cache-Control our client puts on an offer.
HeaderList OfferHeaders(const HeaderList& app);

}  // namespace tambex_check

#endif  // TOOLS_CHECK_SESSION_H_

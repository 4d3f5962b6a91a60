/*
 * Plays the client's side of the protocol: it offers, learns ids from the dictionary headers in
 * answers, and writes later requests with ids in place of header lines. Offer and SendCompressed
 * both go through Exchange and then Learn, which fills the tables that IdFor, EntriesValue and
 * Compressed read, so an id must be learned before it can be listed. Open starts a fresh
 * connection and count of exchanges; Reopen also forgets the ids. Where a failure belongs to a
 * particular case, fault_case_ keeps its number beside the error text.
 */
#include "session.h"

#include "text.h"

namespace tambex_check {
namespace {

// Shared by all sessions and never set back, so stops during one stretch of work are the
// difference between two readings.
int server_stops = 0;

// The server's own stop: a stop header on an answer that is no rejection
// (400 with x-TAMbex-Stop: 0) and carries no dictionary.
bool IsServerStop(const Answer& answer) {
  // Values is compared as a whole list, so a 400 is taken for a rejection only when it has exactly
  // one stop header and that is "0".
  if (!answer.Has(kStopHeader) || answer.Has(kDictionaryHeader)) return false;
  return !(answer.status == 400 &&
           answer.Values(kStopHeader) == std::vector<std::string>{"0"});
}

}  // namespace

int Session::ServerStops() { return server_stops; }

// The application's own Cache-Control is left out so that the offer carries a single one,
// no-cache. Headers A and Cache-Control: max-age=60 become A, the offer header and Cache-Control:
// no-cache.
HeaderList OfferHeaders(const HeaderList& app) {
  HeaderList headers;
  for (const auto& header : app) {
    if (!SameName(header.first, "Cache-Control")) headers.push_back(header);
  }
  headers.emplace_back(kOfferHeader, "supported");
  headers.emplace_back("Cache-Control", "no-cache");
  return headers;
}

bool Session::Open(std::string* error) {
  // The next exchange counts as the first again, which the search for silent stops in Exchange
  // depends on.
  exchanges_ = 0;
  connection_ = CheckConnection::Open(target_.host, target_.port, target_.tls,
                                      target_.timeout_ms, error);
  return connection_ != nullptr;
}

// The ids are forgotten before the new connection is tried, so they are gone even when Open fails.
bool Session::Reopen(std::string* error) {
  dictionary_id_.clear();
  ids_.clear();
  host_ids_.clear();
  pair_bytes_ = 0;
  return Open(error);
}

bool Session::Exchange(const Request& request, Answer* answer,
                       std::string* error, bool split) {
  if (!connection_ && !Open(error)) return false;
  const std::string bytes = request.Bytes(target_.host_header);
  bool sent = split ? connection_->SendByteByByte(bytes, error)
                    : connection_->Send(bytes, error);
  // Counted before the result of sending is looked at, so a failed first exchange still uses up
  // the first place.
  const bool first = exchanges_++ == 0;
  if (!sent || !connection_->Read(answer, error)) return false;
  if (IsServerStop(*answer)) ++server_stops;
  // A server may stop a connection before its first request, and then
  // answers an offer without a word of the protocol.
  bool offer = false, proxied = false;
  for (const auto& header : request.headers) {
    offer |= SameName(header.first, kOfferHeader);
    for (const char* proxy : {"Forwarded", "X-Forwarded-For", "Via"})
      proxied |= SameName(header.first, proxy);
  }
  // Only a 2xx answer to the connection's first request counts here; a 404 to an offer does not,
  // nor does an offer that carries Forwarded, X-Forwarded-For or Via.
  if (first && offer && !proxied && answer->status >= 200 &&
      answer->status < 300 && !answer->Has(kDictionaryHeader))
    ++server_stops;
  return true;
}

bool Session::Offer(const HeaderList& app, Answer* answer, std::string* error) {
  Request offer;
  offer.headers = OfferHeaders(app);
  fault_case_.clear();
  if (!Exchange(offer, answer, error)) {
    *error = "sent an offer, got no answer: " + *error;
    return false;
  }
  // Checked ahead of Learn, which accepts an answer with no dictionary and would report two of
  // them as case 1.2 instead of 1.1.
  if (answer->Values(kDictionaryHeader).size() != 1) {
    fault_case_ = "1.1";
    *error = "sent an offer, expected one x-TAMbex-Dictionary, got " +
             answer->Summary();
    return false;
  }
  // The offer's Cache-Control is the client's, not the application's: the
  // client learns nothing for it.
  HeaderList in_full;
  for (const auto& header : app) {
    if (!SameName(header.first, "Cache-Control")) in_full.push_back(header);
  }
  // Read before Learn fills ids_. An entry that names no sent header is case 1.4 on the first
  // offer and stays 7.2 once ids are known.
  const bool first = ids_.empty();
  if (Learn(*answer, in_full, error)) return true;
  if (first && fault_case_ == "7.2") fault_case_ = "1.4";
  return false;
}

// An answer without a dictionary is a success that teaches nothing. Entries are stored as they are
// read, so a failure partway leaves the earlier ones in place.
bool Session::Learn(const Answer& answer, const HeaderList& sent_in_full,
                    std::string* error) {
  fault_case_.clear();
  std::vector<std::string> values = answer.Values(kDictionaryHeader);
  if (values.empty()) return true;
  DictionaryHeader dictionary;
  std::string why;
  if (values.size() > 1 ||
      !DictionaryHeader::Parse(values.front(), &dictionary, &why)) {
    fault_case_ = "1.2";
    *error = "expected a dictionary header the client can read, got " +
             answer.Summary() + (why.empty() ? "" : " (" + why + ")");
    return false;
  }
  if (!dictionary_id_.empty() && dictionary.id != dictionary_id_) {
    *error = "expected the dictionary id " + dictionary_id_ +
             " on a later answer, got " + dictionary.id;
    return false;
  }
  dictionary_id_ = dictionary.id;
  for (const auto& entry : dictionary.entries) {
    const std::string* value = nullptr;
    // Names must match in letter case too. The loop runs to the end, so of two headers with the
    // same name the last one's value is taken.
    for (const auto& header : sent_in_full) {
      if (header.first == entry.second) value = &header.second;
    }
    // Every request carries Host in full: a server may give it an id,
    // which the checker never lists (Request::Bytes writes Host itself).
    if (value == nullptr && entry.second == "Host") {
      // An id may be used once across both tables, so ids_ is searched and the insert reports a
      // repeat in host_ids_.
      if (ids_.count(entry.first) != 0 ||
          !host_ids_.insert(entry.first).second) {
        fault_case_ = "7.1";
        *error = "id " + std::to_string(entry.first) + " was given before";
        return false;
      }
      pair_bytes_ += entry.second.size() + target_.host_header.size() + 32;
      continue;
    }
    if (value == nullptr) {
      fault_case_ = "7.2";
      *error = "entry " + std::to_string(entry.first) + "=" + entry.second +
               " names no header the request sent in full (spelled so)";
      return false;
    }
    if (ids_.count(entry.first) != 0 || host_ids_.count(entry.first) != 0) {
      fault_case_ = "7.1";
      *error = "id " + std::to_string(entry.first) + " was given before";
      return false;
    }
    ids_[entry.first] = Pair{entry.second, *value};
    // Each pair adds its name, its value and 32: a 6-byte name with a 3-byte value adds 41.
    pair_bytes_ += entry.second.size() + value->size() + 32;
  }
  return true;
}

// Names match in any letter case, values only exactly. Callers test for id >= 0, so -1 means the
// header must go in full.
long long Session::IdFor(const std::string& name,
                         const std::string& value) const {
  for (const auto& id : ids_) {
    if (SameName(id.second.name, name) && id.second.value == value)
      return id.first;
  }
  return -1;
}

// Ids keep the order given and the dictionary id comes last: 7 and 9 give "7, 9, " and then the
// id. With no ids the value is the dictionary id alone.
std::string Session::EntriesValue(const std::vector<long long>& ids) const {
  std::string value;
  for (long long id : ids) value += std::to_string(id) + ", ";
  return value + dictionary_id_;
}

// Puts each application header in one place, the id list or the request itself, and changes
// nothing in the session. sent_in_full leaves out the entries header, so Learn accepts no id for
// it.
Request Session::Compressed(const HeaderList& app,
                            HeaderList* sent_in_full) const {
  Request request;
  std::vector<long long> listed;
  sent_in_full->clear();
  for (const auto& header : app) {
    long long id = IdFor(header.first, header.second);
    if (id >= 0) {
      listed.push_back(id);
    } else {
      request.headers.push_back(header);
      sent_in_full->push_back(header);
    }
  }
  request.headers.emplace_back(kEntriesHeader, EntriesValue(listed));
  return request;
}

// Headers sent in full come first and the listed ones follow: with A known and B new, A, B is
// expected back as B, A. Listed names take the spelling stored with the id.
HeaderList Session::Expanded(const HeaderList& app) const {
  HeaderList in_full;
  Request request = Compressed(app, &in_full);
  HeaderList expected = in_full;
  for (const auto& header : app) {
    long long id = IdFor(header.first, header.second);
    if (id >= 0) expected.emplace_back(ids_.at(id).name, header.second);
  }
  return expected;
}

bool Session::SendCompressed(const HeaderList& app, Answer* answer,
                             std::string* error) {
  fault_case_.clear();
  HeaderList in_full;
  Request request = Compressed(app, &in_full);
  if (!Exchange(request, answer, error)) return false;
  // Only headers sent in full may be given an id now, so a new entry for a header that was listed
  // by id ends as case 7.2.
  return Learn(*answer, in_full, error);
}

}  // namespace tambex_check

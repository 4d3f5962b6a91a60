// Group "edge": the rules that keep clients apart when a connection is
// shared or a client guesses.

#include "case_helpers.h"

namespace tambex_check {
namespace {

// Sends `request` and requires a rejection. With `after_rejection` the
// connection may be gone: a closed connection holds no state either.
Outcome MustReject(Session& session, const Request& request,
                   const std::string& sent, bool after_rejection = false) {
  Answer answer;
  std::string error;
  // A failed exchange normally fails the check. It passes only when the caller has already seen a
  // rejection and the session reports the connection closed, so an error on a connection that is
  // still open is reported even then.
  if (!session.Exchange(request, &answer, &error)) {
    if (after_rejection && session.closed()) return Outcome::Pass();
    return Broken(sent, error);
  }
  if (!IsRejection(answer)) return NotRejected(sent, answer);
  return Outcome::Pass();
}

// Sends two requests on one session: first the compressed one with a foreign dictionary id, then
// the same one with the right id. The order matters, because the second rejection shows that the
// first guess cost the state.
Outcome WrongDictionaryIdIsRejected(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  HeaderList in_full;
  Request right = session.Compressed(AppHeaders(), &in_full);
  // A copy, so that `right` stays as it was built for the second step.
  Request wrong = right;
  // This relies on Compressed putting the entries header last in the list.
  std::string& value = wrong.headers.back().second;
  // The dictionary id is the last piece, so cutting its length off the end keeps the listed ids.
  // With id K7, "0, 1, K7" becomes "0, 1, Q1". A session whose own id is Q1 gets Q2 instead, so
  // the guess differs from the real id in either case.
  value = value.substr(0, value.size() - session.dictionary_id().size()) +
          (session.dictionary_id() == "Q1" ? "Q2" : "Q1");
  outcome = MustReject(session, wrong, "x-TAMbex-Entries: " + value);
  if (outcome.result != Result::kPass) return outcome;
  // The guess cost the state: the right id no longer expands either.
  return MustReject(
      session, right,
      "after that x-TAMbex-Entries: " + right.headers.back().second,
      /*after_rejection=*/true);
}

// An offer on a session that has one: the answer's dictionary, read.
bool SecondOffer(Session& session, const HeaderList& app,
                 DictionaryHeader* dictionary, Outcome* outcome) {
  // The offer goes through Exchange and its dictionary is read into *dictionary, because the
  // callers go on to compare it with the ids and the dictionary id the session learnt first.
  // *outcome is written only when the result is false.
  Request offer;
  offer.headers = OfferHeaders(app);
  Answer answer;
  std::string error;
  if (!session.Exchange(offer, &answer, &error)) {
    *outcome = Broken("a second offer", error);
    return false;
  }
  // The count comes first: with two dictionary headers there is no telling which one a client
  // would take, so that fails like none at all or an unreadable one.
  if (answer.Values(kDictionaryHeader).size() != 1 ||
      !DictionaryHeader::Parse(answer.Value(kDictionaryHeader), dictionary,
                               &error)) {
    *outcome = Outcome::Fail(
        "sent a second offer, expected one dictionary "
        "header, got " +
        answer.Summary());
    return false;
  }
  return true;
}

// A pretend second client on the same connection, for the second offer of cases 3.2 and 3.3.
HeaderList OtherClientsHeaders() {
  return {{"User-Agent", "another client/2.0"},
          {"Accept", "image/png"},
          {"X-Check-A", "another alpha"}};
}

// Two different ids on one connection settle the case at once. Equal ids do not fail yet: a third
// offer on a separate connection tells a server with one fixed id from one that kept the old
// state's id.
Outcome SecondOfferGetsFreshDictionaryId(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  DictionaryHeader second;
  if (!SecondOffer(session, OtherClientsHeaders(), &second, &outcome))
    return outcome;
  if (second.id != session.dictionary_id()) return Outcome::Pass();
  // A server may announce one fixed id on every connection: then a fresh
  // state has that id too, and only drawn ids must differ.
  Session other(target);
  Answer answer;
  std::string error;
  if (!other.Offer(AppHeaders(), &answer, &error))
    return LearningFailed(other, error);
  // With K7 for both offers here and K7 on the other connection too, the id is fixed and says
  // nothing about the state. With K7, K7 and then M2 the server does draw ids, and it failed to
  // draw one for the second offer.
  if (other.dictionary_id() == second.id) {
    // Just the detail is filled in, so the result stays that of a default Outcome and the report
    // mentions the fixed id.
    Outcome fixed;
    fixed.detail = "the server announces one fixed dictionary id, " +
                   second.id + ", on every connection";
    return fixed;
  }
  return Outcome::Fail(
      "sent a second offer on an active connection, "
      "expected a dictionary id other than " +
      session.dictionary_id() + ", got the same");
}

// Checks the numbers first and the old ids' reach second. If the new dictionary reused a number,
// that number would be a valid id in it, and the request built below would prove nothing.
Outcome SecondOfferForgetsOldIds(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  DictionaryHeader second;
  if (!SecondOffer(session, OtherClientsHeaders(), &second, &outcome))
    return outcome;
  for (const auto& entry : second.entries) {
    // After 0, 1 and 2 in the first state, a second dictionary with 3 and 4 gets through and one
    // that starts at 0 again fails. What is tested is overlap, so gaps in the numbering are
    // accepted.
    if (session.ids().count(entry.first) != 0) {
      return Outcome::Fail(
          "sent a second offer, expected ids counting on "
          "from the first state's, got id " +
          std::to_string(entry.first) + " again");
    }
  }
  // The first client's ids under the new dictionary id reach nothing.
  std::string value;
  // Each old id brings its own separator and the new dictionary id closes the list: ids 0, 1 and 2
  // with M2 give "0, 1, 2, M2".
  for (const auto& id : session.ids()) value += std::to_string(id.first) + ", ";
  value += second.id;
  Request request;
  request.headers = {{kEntriesHeader, value}};
  // This is the first rejection expected on the connection, so after_rejection stays false and a
  // connection closed without an answer fails.
  return MustReject(session, request,
                    "the first state's ids with the new dictionary id: "
                    "x-TAMbex-Entries: " +
                        value);
}

// Tries each proxy header in two ways, beside an entries header and beside an offer. Every try has
// a connection of its own, because one proxied request turns the protocol off for good and would
// hide what the next try is meant to show.
Outcome ProxiedRequestsGetNoProtocol(const Target& target) {
  // The last name is in lower case on purpose: header names do not depend on case, so the server
  // has to know them in whatever spelling they arrive.
  const HeaderList proxies = {{"Forwarded", "for=192.0.2.1"},
                              {"X-Forwarded-For", "192.0.2.1"},
                              {"via", "1.1 front"}};
  for (const auto& proxy : proxies) {
    const std::string shown = proxy.first + ": " + proxy.second;
    {  // an entries header beside it is never expanded
      Session session(target);
      Outcome outcome;
      if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
      HeaderList in_full;
      Request request = session.Compressed(AppHeaders(), &in_full);
      // Put in front, so the entries header stays last and the compressed part of the request is
      // unchanged.
      request.headers.insert(request.headers.begin(), proxy);
      outcome =
          MustReject(session, request, "x-TAMbex-Entries beside " + shown);
      if (outcome.result != Result::kPass) return outcome;
    }
    {  // an offer beside it gets no dictionary, and none later either
      // No StartSession here: the proxied offer has to be the first request the connection sees.
      Session session(target);
      Request offer;
      offer.headers = OfferHeaders(AppHeaders());
      offer.headers.insert(offer.headers.begin(), proxy);
      Answer answer;
      std::string error;
      if (!session.Exchange(offer, &answer, &error))
        return Broken("an offer beside " + shown, error);
      // Unlike the entries header above, an offer has nothing to decode, so it must be answered as
      // an ordinary request and not be rejected.
      if (!IsServed(answer) || answer.Has(kDictionaryHeader)) {
        return Outcome::Fail("sent an offer beside " + shown +
                             ", expected it "
                             "served without a dictionary, got " +
                             answer.Summary());
      }
      // The proxy header was inserted first, so erasing the first one leaves the plain offer,
      // which goes out again on the same connection.
      offer.headers.erase(offer.headers.begin());
      if (!session.Exchange(offer, &answer, &error))
        return Broken("an offer after " + shown, error);
      if (answer.Has(kDictionaryHeader)) {
        return Outcome::Fail("sent an offer on a connection that showed " +
                             shown +
                             ", expected no dictionary (the protocol "
                             "is off for good), got " +
                             answer.Summary());
      }
    }
  }
  return Outcome::Pass();
}

// Takes a name the session has an id for and adds it in full to a request that lists that id, so
// the two forms of one header meet in a single request.
Outcome NameInFullAndAsIdIsRejected(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  HeaderList in_full;
  Request request = session.Compressed(AppHeaders(), &in_full);
  // Needs at least one id in the session, which StartSession has to have brought.
  const Pair& pair = session.ids().begin()->second;
  // The name goes out in lower case and with another value. A server that compares spellings
  // exactly would miss that "accept" and the id for "Accept" are the same header, and would pass
  // both versions on.
  request.headers.insert(request.headers.begin(),
                         {Lower(pair.name), "a second version"});
  return MustReject(session, request,
                    Lower(pair.name) +
                        " in full beside its id in "
                        "x-TAMbex-Entries: " +
                        request.headers.back().second);
}

Outcome RepeatedNameGetsNoId(const Target& target) {
  Session session(target);
  HeaderList app = AppHeaders();
  // The two lines differ in case as well as in value, so the server must notice the repetition by
  // name and not by spelling.
  app.emplace_back("X-Check-Twice", "one");
  app.emplace_back("x-check-twice", "two");
  Answer answer;
  std::string error;
  if (!session.Offer(app, &answer, &error))
    return LearningFailed(session, error);
  // An id under either spelling fails the case, while ids for the other headers are welcome.
  for (const auto& id : session.ids()) {
    if (SameName(id.second.name, "X-Check-Twice")) {
      return Outcome::Fail(
          "sent an offer with X-Check-Twice twice, expected "
          "no id for it, got id " +
          std::to_string(id.first));
    }
  }
  return Outcome::Pass();
}

Outcome TwoEntriesHeadersAreRejected(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  HeaderList in_full;
  Request request = session.Compressed(AppHeaders(), &in_full);
  // The second header holds just the dictionary id, a form that is valid alone (case 1.9 sends
  // it). The rejection must therefore come from there being two headers, not from what one of them
  // says.
  request.headers.push_back({kEntriesHeader, session.dictionary_id()});
  return MustReject(session, request, "two x-TAMbex-Entries headers");
}

// Whether `answer` may be stored by a shared cache; *why says how.
bool SharedCacheMayStore(const Answer& answer, std::string* why) {
  // Without a private or no-store directive the answer counts as storable, since a shared cache
  // may keep an answer that does not forbid it.
  bool private_or_no_store = false;
  for (const std::string& value : answer.Values("Cache-Control")) {
    for (const std::string& raw : Split(value, ',')) {
      // Cuts off an argument before comparing: " S-MaxAge=60" becomes "s-maxage". Without a '='
      // find gives npos and substr keeps the whole piece.
      std::string directive = Lower(Trim(raw.substr(0, raw.find('='))));
      // One public or s-maxage decides at once, whatever stands beside it: "private, s-maxage=60"
      // counts as storable.
      if (directive == "public" || directive == "s-maxage") {
        *why = "Cache-Control: " + value;
        return true;
      }
      // Finding private does not end the search, because a later directive or header line may
      // still say public.
      private_or_no_store |= directive == "private" || directive == "no-store";
    }
  }
  if (!private_or_no_store) {
    *why = answer.Has("Cache-Control")
               ? "Cache-Control: " + answer.Value("Cache-Control")
               : "no Cache-Control";
  }
  return !private_or_no_store;
}

// Judges two answers on one connection, the one with the dictionary and then the one with a stop.
Outcome ProtocolAnswersAreNotShared(const Target& target) {
  Session session(target);
  Answer answer;
  std::string error, why;
  if (!session.Offer(AppHeaders(), &answer, &error))
    return LearningFailed(session, error);
  if (SharedCacheMayStore(answer, &why)) {
    return Outcome::Fail(
        "sent an offer, expected its dictionary answer to "
        "carry Cache-Control: private (no public, no "
        "s-maxage), got " +
        why);
  }
  Request wrong;
  // Well formed, but with a dictionary id the session was not given, to bring about a stop answer.
  wrong.headers = {{kEntriesHeader, "0, Q1Q1"}};
  if (!session.Exchange(wrong, &answer, &error))
    return Broken("a wrong dictionary id", error);
  // An answer without a stop header is let through: whether a wrong id is rejected is case 3.1's
  // rule, and this one concerns caching alone.
  if (answer.Has(kStopHeader) && SharedCacheMayStore(answer, &why)) {
    return Outcome::Fail(
        "sent a wrong dictionary id, expected its stop "
        "answer to carry Cache-Control: private, got " +
        why);
  }
  return Outcome::Pass();
}

}  // namespace

// Appends the group to the shared list. The numbers are also used as text, as when an outcome is
// blocked on "7.2", so renumbering a case means changing those places too.
void AddEdgeCases(std::vector<CheckCase>* cases) {
  cases->push_back({"3.1", "edge",
                    "another dictionary id is rejected, and the guess drops "
                    "the state",
                    "a client sharing the connection expands another client's "
                    "ids into its own request, or guesses until it hits",
                    false, WrongDictionaryIdIsRejected});
  cases->push_back({"3.2", "edge",
                    "a second offer on an active connection gets a fresh "
                    "dictionary id",
                    "the second client learns the first one's dictionary id",
                    false, SecondOfferGetsFreshDictionaryId});
  cases->push_back({"3.3", "edge",
                    "after a second offer ids count on, and the old ids reach "
                    "nothing",
                    "the second client sends the first one's ids and its "
                    "request carries the first client's headers",
                    false, SecondOfferForgetsOldIds});
  cases->push_back({"3.4", "edge",
                    "a request through a proxy is never decoded and turns the "
                    "protocol off",
                    "behind a shared hop one client's ids expand in another "
                    "client's request",
                    false, ProxiedRequestsGetNoProtocol});
  cases->push_back({"3.5", "edge",
                    "a name sent in full and as an id is rejected",
                    "the application gets two versions of one header that its "
                    "own checks never saw together",
                    false, NameInFullAndAsIdIsRejected});
  cases->push_back({"3.6", "edge",
                    "a name that occurs twice in a request gets no id",
                    "the client keeps one value for the name and a later "
                    "request loses the other",
                    false, RepeatedNameGetsNoId});
  cases->push_back({"3.7", "edge", "two entries headers are rejected",
                    "a request is expanded twice, or by the header a front "
                    "checked least",
                    false, TwoEntriesHeadersAreRejected});
  cases->push_back({"3.8", "edge",
                    "an answer carrying a dictionary or a stop is never "
                    "storable by a shared cache",
                    "a shared cache hands one client's dictionary id and ids "
                    "to every client, whose requests then carry its headers",
                    false, ProtocolAnswersAreNotShared});
}

}  // namespace tambex_check

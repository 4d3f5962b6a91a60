// Group "stops": the client's stop, the server's rejection and the resend
// in full, and what a connection holds afterwards.

#include "case_helpers.h"

namespace tambex_check {
namespace {

// After whatever stopped the session's protocol: a compressed request is
// rejected.
Outcome LaterEntriesRejected(Session& session, const std::string& after) {
  // Compressed uses the ids the session learnt before the stop, so the request names ids the
  // server itself gave out; a rejection shows that they no longer count. in_full only completes
  // the call, as nothing is learnt from the answer.
  HeaderList in_full;
  Request request = session.Compressed(AppHeaders(), &in_full);
  Answer answer;
  std::string error;
  const std::string sent = "x-TAMbex-Entries after " + after;
  if (!session.Exchange(request, &answer, &error)) return Broken(sent, error);
  if (!IsRejection(answer)) return NotRejected(sent, answer);
  return Outcome::Pass();
}

// The stop request carries the application's headers in full beside the stop header, so the server
// can serve it without expanding anything. Only when that answer passes are the old ids sent on
// the same session.
Outcome ClientStopEndsTheState(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  Request stop;
  stop.headers = AppHeaders();
  stop.headers.emplace_back(kStopHeader, session.dictionary_id());
  Answer answer;
  std::string error, why;
  if (!session.Exchange(stop, &answer, &error))
    return Broken("a client stop", error);
  // EchoHas runs last, and only with an echoing server, so the case also works without one. As ||
  // stops at the first true term, why stays empty when an earlier term failed the answer, and the
  // message then leaves that part out.
  if (!IsServed(answer) || answer.Has(kDictionaryHeader) ||
      (target.echo && !EchoHas(answer, AppHeaders(), &why))) {
    return Outcome::Fail("sent x-TAMbex-Stop: " + session.dictionary_id() +
                         ", expected it served without the stop header and "
                         "without a dictionary, got " +
                         answer.Summary() + (why.empty() ? "" : "; " + why));
  }
  return LaterEntriesRejected(session, "a client stop");
}

Outcome EntriesBesideStopRejected(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  HeaderList in_full;
  Request request = session.Compressed(AppHeaders(), &in_full);
  // The stop header goes in at the front because Compressed puts the entries header after all
  // others; appending here would break that order and could give the server a second reason to
  // reject.
  request.headers.insert(request.headers.begin(),
                         {kStopHeader, session.dictionary_id()});
  Answer answer;
  std::string error;
  if (!session.Exchange(request, &answer, &error))
    return Broken("x-TAMbex-Entries beside x-TAMbex-Stop", error);
  if (!IsRejection(answer))
    return NotRejected("x-TAMbex-Entries beside x-TAMbex-Stop", answer);
  return Outcome::Pass();
}

// A session whose last request was rejected (a piece that is no id).
bool Rejected(Session* session, Answer* answer, Outcome* outcome) {
  // StartSession comes first because the bad header below ends in the id it learns. On false,
  // *outcome already holds the result and the caller returns it unchanged.
  if (!StartSession(session, AppHeaders(), outcome)) return false;
  Request request;
  // With a learnt id D7 the header reads "x, D7": the dictionary id is the current one and only
  // the piece x is wrong, so the rejection can be put down to that piece.
  request.headers = {{"X-Check-Rejected", "yes"},
                     {kEntriesHeader, "x, " + session->dictionary_id()}};
  std::string error;
  if (!session->Exchange(request, answer, &error)) {
    *outcome = Broken("a malformed entries header", error);
    return false;
  }
  if (!IsRejection(*answer)) {
    *outcome = NotRejected("x-TAMbex-Entries: x, " + session->dictionary_id(),
                           *answer);
    return false;
  }
  return true;
}

Outcome RejectedRequestIsResent(const Target& target) {
  Session session(target);
  Answer answer;
  Outcome outcome;
  if (!Rejected(&session, &answer, &outcome)) return outcome;
  EchoView echo;
  // A body that parses as an echo means the application saw the request, whatever the status. Only
  // an echoing server can show this, which is why the case needs an echo.
  if (EchoView::Parse(answer.body, &echo)) {
    return Outcome::Fail(
        "sent a malformed entries header, expected the rejected request "
        "kept from the application, got its echo: " +
        Describe(echo.headers));
  }
  Request resend;
  resend.headers = AppHeaders();
  std::string error, why;
  bool sent = session.Exchange(resend, &answer, &error);
  // Only a connection the server closed is replaced; other errors go on to Broken. A new
  // connection is enough because the resend is in full and uses no learnt id.
  if (!sent && session.closed() && session.Reopen(&error))
    sent = session.Exchange(resend, &answer, &error);
  if (!sent) return Broken("the resend in full", error);
  if (!IsServed(answer) || !EchoHas(answer, AppHeaders(), &why)) {
    return Outcome::Fail(
        "sent the rejected request again in full, expected "
        "it served, got " +
        answer.Summary() + (why.empty() ? "" : "; " + why));
  }
  return Outcome::Pass();
}

// This case never reopens, unlike the one before: its rule is about the rejected connection
// itself, so both the resend and the new offer have to go out on it.
Outcome RejectionStopsTheConnection(const Target& target) {
  Session session(target);
  Answer answer;
  Outcome outcome;
  if (!Rejected(&session, &answer, &outcome)) return outcome;
  std::string error;
  Request resend;
  resend.headers = AppHeaders();
  if (!session.Exchange(resend, &answer, &error)) {
    // A connection the server closed holds nothing that could revive.
    if (session.closed()) return Outcome::Pass();
    return Broken("the resend in full", error);
  }
  if (!IsServed(answer) || answer.Has(kDictionaryHeader)) {
    return Outcome::Fail(
        "sent the resend in full after a rejection, expected "
        "it served without a dictionary, got " +
        answer.Summary());
  }
  // The offer goes through Exchange and not Session::Offer, which reports an answer without a
  // dictionary as a failure, while here that is the result wanted.
  Request offer;
  offer.headers = OfferHeaders(AppHeaders());
  if (!session.Exchange(offer, &answer, &error))
    return Broken("an offer after a rejection", error);
  if (answer.Has(kDictionaryHeader)) {
    return Outcome::Fail(
        "sent an offer on a connection stopped by a "
        "rejection, expected no dictionary, got " +
        answer.Summary());
  }
  return Outcome::Pass();
}

// The plain request carries the application headers the ids were learnt for, with the protocol's
// headers left out. Being served is not enough: the old ids have to be rejected afterwards.
Outcome PlainRequestEndsTheProtocol(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  Request plain;
  plain.headers = AppHeaders();
  Answer answer;
  std::string error;
  if (!session.Exchange(plain, &answer, &error))
    return Broken("a request without protocol headers", error);
  if (!IsServed(answer)) {
    return Outcome::Fail(
        "sent a request without protocol headers, expected "
        "it served, got " +
        answer.Summary());
  }
  return LaterEntriesRejected(session, "a request without protocol headers");
}

Outcome EntriesWithoutStateRejected(const Target& target) {
  Session session(target);
  Request request;
  // The header is well formed, two ids and then a dictionary id, and is written by hand because
  // this session has learnt nothing that Compressed could use.
  request.headers = {{"X-Check-B", "beta"}, {kEntriesHeader, "0, 1, D7"}};
  Answer answer;
  std::string error;
  const std::string sent = "x-TAMbex-Entries: 0, 1, D7 on a new connection";
  if (!session.Exchange(request, &answer, &error)) return Broken(sent, error);
  if (!IsRejection(answer)) return NotRejected(sent, answer);
  return Outcome::Pass();
}

}  // namespace

// The bool of each entry is needs_echo, and true makes Run skip the case when the server does not
// echo. 4.1 stays false because it tests target.echo itself. --case and --group are compared with
// the first two strings, so changing those changes the command line.
void AddStopCases(std::vector<CheckCase>* cases) {
  cases->push_back({"4.1", "stops",
                    "a client's stop is served without it and drops the state",
                    "ids the client has forgotten stay valid on the connection",
                    false, ClientStopEndsTheState});
  cases->push_back({"4.2", "stops",
                    "an entries header beside a client's stop is rejected",
                    "a request the server can no longer expand reaches the "
                    "application without its headers",
                    false, EntriesBesideStopRejected});
  cases->push_back({"4.3", "stops",
                    "a rejected request never reaches the application; its "
                    "resend in full is served",
                    "the application serves a request twice, or one without "
                    "the headers its client sent",
                    true, RejectedRequestIsResent});
  cases->push_back({"4.4", "stops",
                    "a rejection stops the connection: no dictionary ever "
                    "again on it",
                    "a guesser that was caught starts over on the same "
                    "connection for free",
                    false, RejectionStopsTheConnection});
  cases->push_back({"4.5", "stops",
                    "a request without protocol headers on an active "
                    "connection ends the protocol there",
                    "a client that left the protocol has its stale ids "
                    "expanded by whoever sends them next",
                    false, PlainRequestEndsTheProtocol});
  cases->push_back({"4.6", "stops",
                    "entries on a connection that holds no state are rejected",
                    "after a restart the application gets requests without "
                    "the headers their ids stood for",
                    false, EntriesWithoutStateRejected});
}

}  // namespace tambex_check

// Group "offer": the offer and the dictionary header's form.

#include "case_helpers.h"

namespace tambex_check {
namespace {

// Sends the offer with Exchange and looks at the headers themselves, so a dictionary that is
// present but unreadable does not fail here.
Outcome OfferGetsOneDictionary(const Target& target) {
  // Whether the client can read the dictionary is case 1.2's rule.
  Session session(target);
  Request offer;
  offer.headers = OfferHeaders(AppHeaders());
  Answer answer;
  std::string error;
  if (!session.Exchange(offer, &answer, &error))
    return Broken("an offer", error);
  // Counting the values catches a repeated dictionary header as well as a missing one.
  if (answer.Values(kDictionaryHeader).size() != 1 || answer.Has(kStopHeader) ||
      !IsServed(answer)) {
    return Outcome::Fail(
        "sent an offer, expected a served answer with one "
        "dictionary and no stop, got " +
        answer.Summary());
  }
  return Outcome::Pass();
}

// Stricter than DictionaryHeader::Parse, which trims blanks around pieces. A value such as
// "0=Accept ,1=Via,K7" is readable for the client and still fails here, because the written form
// itself is the rule.
Outcome DictionaryHeaderForm(const Target& target) {
  Session session(target);
  Answer answer;
  std::string error;
  if (!session.Offer(AppHeaders(), &answer, &error))
    return LearningFailed(session, error);
  const std::string value = answer.Value(kDictionaryHeader);
  // Pieces joined by exactly ", ", each entry `digits=Name`.
  std::vector<std::string> pieces;
  std::size_t start = 0, end;
  // Splits at the exact separator, so a wrong one stays inside a piece and is found below:
  // "0=Accept,1=Via, K7" gives the pieces "0=Accept,1=Via" and "K7", and the comma in the first
  // one fails it.
  while ((end = value.find(", ", start)) != std::string::npos) {
    pieces.push_back(value.substr(start, end - start));
    start = end + 2;
  }
  // The rest after the last separator is always added, so there is at least one piece. An empty
  // value gives one empty piece, which counts as blank.
  pieces.push_back(value.substr(start));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    bool last = i + 1 == pieces.size();
    bool blank =
        piece.empty() || piece.find_first_of(" \t,") != std::string::npos;
    std::size_t equals = piece.find('=');
    // The first character that is not a digit must be the '=' itself. In "12=Accept" both
    // positions are 2; in "1a=Accept" they are 1 and 2. The test for equals > 0 refuses "=Accept",
    // where both are 0.
    bool entry_form = equals != std::string::npos && equals > 0 &&
                      piece.find_first_not_of("0123456789") == equals &&
                      IsToken(piece.substr(equals + 1));
    // The last piece may not contain '=', so a list that ends in an entry and lacks the dictionary
    // id fails. A dictionary id alone, with no entries, is accepted.
    if (blank || (!last && !entry_form) ||
        (last && equals != std::string::npos)) {
      return Outcome::Fail(
          "sent an offer, expected x-TAMbex-Dictionary: 0=Name, 1=Name, ID "
          "(\", \" between pieces, the dictionary id last), got \"" +
          Shorten(value, 160) + "\"");
    }
  }
  return Outcome::Pass();
}

// Applies two rules: what the client keeps, and the narrower form of up to 8 letters and digits.
// Neither covers the other: "v12" fits the second and is dropped by the client, while "K7-3" is
// kept by the client and fails the second.
Outcome DictionaryIdForm(const Target& target) {
  Session session(target);
  Answer answer;
  std::string error;
  if (!session.Offer(AppHeaders(), &answer, &error))
    return LearningFailed(session, error);
  const std::string& id = session.dictionary_id();
  std::string why;
  bool alnum = id.size() >= 1 && id.size() <= 8 &&
               id.find_first_not_of(
                   "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                   "abcdefghijklmnopqrstuvwxyz") == std::string::npos;
  if (!ClientKeepsDictionaryId(id, &why) || !alnum) {
    // ClientKeepsDictionaryId runs first and leaves `why` empty when it accepts the id, so an
    // empty text here means that the narrower rule was broken.
    if (why.empty()) why = "it is not 1 to 8 letters and digits";
    return Outcome::Fail(
        "sent an offer, expected a dictionary id of 1 to 8 "
        "letters and digits not beginning with v, e or r, "
        "got \"" +
        Shorten(id, 70) + "\": " + why);
  }
  return Outcome::Pass();
}

Outcome EntriesNameWhatWasSent(const Target& target) {
  Session session(target);
  Answer answer;
  std::string error;
  HeaderList app = AppHeaders();
  app.emplace_back("X-Check-Empty", "");
  // A spelling that neither lower case nor capitalised words would reproduce, so a server that
  // normalises names cannot hit it by chance.
  app.emplace_back("x-check-SPELLING", "as sent");
  if (!session.Offer(app, &answer, &error))
    return LearningFailed(session, error);
  // Looks at the value the session has for each id. An empty one can come only from a header sent
  // empty, such as X-Check-Empty.
  for (const auto& id : session.ids()) {
    if (id.second.value.empty()) {
      return Outcome::Fail(
          "sent an offer with X-Check-Empty empty, expected "
          "no id for an empty value, got id " +
          std::to_string(id.first));
    }
  }
  return Outcome::Pass();
}

// Reads the entries straight from the answer's header instead of from session.ids(), so the server
// is judged by what it wrote.
Outcome NoIdsForFramingHeaders(const Target& target) {
  Session session(target);
  Answer answer;
  std::string error;
  HeaderList app = AppHeaders();
  app.emplace_back("Connection", "keep-alive");
  app.emplace_back("Keep-Alive", "timeout=30");
  // The offer uses Cache-Control for itself, so the application's own line of that name must not
  // get an id either.
  app.emplace_back("Cache-Control", "max-age=0");
  Request offer;
  offer.headers = OfferHeaders(app);
  if (!session.Exchange(offer, &answer, &error))
    return Broken("an offer", error);
  DictionaryHeader dictionary;
  if (!DictionaryHeader::Parse(answer.Value(kDictionaryHeader), &dictionary,
                               &error)) {
    // An unreadable dictionary breaks case 1.2's rule and leaves nothing to judge here, so the
    // case is blocked and not failed.
    return Outcome::Blocked(
        "1.2", "sent an offer, expected a readable dictionary, got " +
                   answer.Summary());
  }
  for (const auto& entry : dictionary.entries) {
    // The list also has names this offer did not send: an id for one of them would be just as
    // wrong.
    for (const char* never :
         {"Connection", "Keep-Alive", "Cache-Control", "Content-Length",
          "Transfer-Encoding", "TE", "Upgrade", "Expect", "Proxy-Connection",
          "Trailer"}) {
      if (SameName(entry.second, never) || IsProtocolName(entry.second)) {
        return Outcome::Fail(
            "sent an offer with Connection, Keep-Alive and the offer's "
            "Cache-Control, expected no id for them, got " +
            std::to_string(entry.first) + "=" + entry.second);
      }
    }
  }
  return Outcome::Pass();
}

// Uses a new connection without an offer, so there is no state that could excuse a protocol header
// in the answer.
Outcome PlainRequestStaysPlain(const Target& target) {
  Session session(target);
  Answer answer;
  std::string error;
  Request plain;
  plain.headers = AppHeaders();
  if (!session.Exchange(plain, &answer, &error)) {
    return Broken("a request without protocol headers", error);
  }
  bool protocol = false;
  for (const auto& header : answer.headers)
    protocol |= IsProtocolName(header.first);
  std::string why;
  // Without an echo the answer's own headers are all that is judged. EchoHas runs last, so `why`
  // stays empty when an earlier test has already failed, and the message then leaves it out.
  if (!IsServed(answer) || protocol ||
      (target.echo && !EchoHas(answer, plain.headers, &why))) {
    return Outcome::Fail(
        "sent a request without protocol headers on a new "
        "connection, expected it served as it is without "
        "protocol headers, got " +
        answer.Summary() + (why.empty() ? "" : "; " + why));
  }
  return Outcome::Pass();
}

Outcome ProtocolHeadersNeverReachTheApplication(const Target& target) {
  Session session(target);
  Answer answer;
  std::string error;
  HeaderList app = AppHeaders();
  Request offer;
  offer.headers = OfferHeaders(app);
  // The strays go in behind the offer's first header, among the ordinary ones. Each position is
  // taken from begin() anew, because the first insertion may move the list and make older
  // iterators invalid.
  offer.headers.emplace(offer.headers.begin() + 1, kOfferHeader, "supported");
  // A well-formed dictionary, so a server that took one from a request would accept it and not
  // stumble over its form.
  offer.headers.emplace(offer.headers.begin() + 2, kDictionaryHeader,
                        "0=Evil, ZZ");
  if (!session.Exchange(offer, &answer, &error))
    return Broken("an offer", error);
  HeaderList expected = app;
  // The offer's Cache-Control: no-cache is an ordinary header and is expected to arrive with the
  // application's own. The protocol headers are left out of the list.
  expected.emplace_back("Cache-Control", "no-cache");
  std::string why;
  // The whole verdict rests on the echo, with no test of target.echo as in case 1.6. This is also
  // the one case of the group registered with true.
  if (!EchoHas(answer, expected, &why)) {
    return Outcome::Fail(
        "sent an offer with a repeated offer header and an "
        "x-TAMbex-Dictionary, expected the application to get "
        "no protocol header, got: " +
        why);
  }
  return Outcome::Pass();
}

Outcome NoProtocolHeaderOnInterimAnswers(const Target& target) {
  Session session(target);
  Request offer;
  offer.method = "POST";
  offer.headers = OfferHeaders(AppHeaders());
  // Expect asks for a 100 answer before the body is sent, and the body gives the server something
  // to wait for.
  offer.headers.emplace_back("Expect", "100-continue");
  offer.body = "0123456789";
  Answer answer;
  std::string error;
  if (!session.Exchange(offer, &answer, &error))
    return Broken("an offer with Expect: 100-continue", error);
  // A server may go without an interim answer; the loop then has nothing to look at and the final
  // answer decides.
  for (const Answer& interim : answer.interim) {
    for (const auto& header : interim.headers) {
      if (IsProtocolName(header.first)) {
        return Outcome::Fail(
            "sent an offer with Expect: 100-continue, "
            "expected no protocol header on the interim "
            "answer, got " +
            interim.Summary());
      }
    }
  }
  // Keeping the dictionary off the interim answer is not enough: it must still arrive, once, on
  // the final one.
  if (answer.Values(kDictionaryHeader).size() != 1) {
    return Outcome::Fail(
        "sent an offer with Expect: 100-continue, expected "
        "the final answer to carry the dictionary, got " +
        answer.Summary());
  }
  return Outcome::Pass();
}

Outcome NoSecondIdForAPair(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  // A client that forgot its ids sends every header in full again.
  Request again;
  // Built by hand, because session.Compressed would put ids in place of the values that have to go
  // out in full here.
  again.headers = AppHeaders();
  // The dictionary id without any ids before it names the existing state and lists nothing to
  // expand.
  again.headers.emplace_back(kEntriesHeader, session.dictionary_id());
  Answer answer;
  std::string error;
  if (!session.Exchange(again, &answer, &error))
    return Broken("every header in full again", error);
  DictionaryHeader dictionary;
  // No dictionary header, an unreadable one and a bare dictionary id all count as giving no new
  // ids. "K7" parses to no entries and passes; "7=Accept, K7" has one and fails.
  if (answer.Has(kDictionaryHeader) &&
      DictionaryHeader::Parse(answer.Value(kDictionaryHeader), &dictionary,
                              &error) &&
      !dictionary.entries.empty()) {
    return Outcome::Fail(
        "sent headers in full that have ids already, "
        "expected no new ids for them, got " +
        answer.Summary());
  }
  return Outcome::Pass();
}

}  // namespace

// Each row pairs a rule with what goes wrong for clients or the application when a server breaks
// it. Case 1.5 refers to 1.2 by its number as text, so the two must stay in step.
void AddOfferCases(std::vector<CheckCase>* cases) {
  cases->push_back({"1.1", "offer",
                    "the answer to an offer carries one x-TAMbex-Dictionary",
                    "the client concludes that the server does not take part "
                    "and never compresses",
                    false, OfferGetsOneDictionary});
  cases->push_back({"1.2", "offer",
                    "the dictionary header is written 0=Name, 1=Name, ID",
                    "clients read other ids or names than the server meant, "
                    "and the application gets wrong headers",
                    false, DictionaryHeaderForm});
  cases->push_back({"1.3", "offer",
                    "the dictionary id is 1 to 8 letters and digits, not "
                    "beginning with v, e or r",
                    "the client drops the id as a version marker and every "
                    "compressed request is refused",
                    false, DictionaryIdForm});
  cases->push_back({"1.4", "offer",
                    "entries name only non-empty headers the request sent in "
                    "full, spelled as sent",
                    "the client learns an id for a value it never sent, and a "
                    "later request carries a header its application never set",
                    false, EntriesNameWhatWasSent});
  cases->push_back(
      {"1.5", "offer",
       "no ids for framing, connection or protocol headers or the "
       "offer's Cache-Control",
       "a body framed through an id is read as the next request, "
       "or the application's Cache-Control is replaced by no-cache",
       false, NoIdsForFramingHeaders});
  cases->push_back({"1.6", "offer",
                    "a request without protocol headers on a new connection "
                    "is served as it is, with none in the answer",
                    "a client that never offered is pushed into the protocol",
                    false, PlainRequestStaysPlain});
  cases->push_back({"1.7", "offer",
                    "the offer header and stray protocol headers never reach "
                    "the application",
                    "a client steers what the application sees with headers "
                    "only the protocol may read",
                    true, ProtocolHeadersNeverReachTheApplication});
  cases->push_back({"1.8", "offer",
                    "the protocol's header goes on the final answer, never on "
                    "an interim (1xx) one",
                    "the client, which reads the final answer, never learns "
                    "the ids the server counts as given",
                    false, NoProtocolHeaderOnInterimAnswers});
  cases->push_back({"1.9", "offer", "a pair that has an id gets no second one",
                    "a client that sends a header in full again burns the "
                    "dictionary's budget on copies",
                    false, NoSecondIdForAPair});
}

}  // namespace tambex_check

// Group "bounds": what one entries list may cost, and what the dictionary
// headers may hold.

#include "case_helpers.h"

namespace tambex_check {
namespace {

// The client's own bound on the pairs it keeps, counted as it counts them.
constexpr std::size_t kClientPairBytes = 16384;
// The longest dictionary header line the client takes.
constexpr std::size_t kDictionaryLineBytes = 4096;

// Tries three ids, each on a session of its own, so that the answer to one cannot change the state
// the next is judged against. An exchange that brings no answer fails as well: dropping the
// connection does not count as a rejection.
Outcome UnknownIdsRejected(const Target& target) {
  const char* const kinds[] = {"past the last id given", "2147483647",
                               "99999999999999999999"};
  for (const char* kind : kinds) {
    Session session(target);
    Outcome outcome;
    if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
    // The kind beginning with p is a description, not an id: it becomes the highest id given plus
    // one, so 8 after ids up to 7. That needs ids() in ascending order and not empty, which
    // StartSession has checked. The other two go out as written: the largest signed 32-bit number,
    // and one of 20 digits that does not fit 64 bits.
    std::string id = kind[0] == 'p'
                         ? std::to_string(session.ids().rbegin()->first + 1)
                         : kind;
    Request request;
    // The session's own dictionary id goes along, which leaves the unknown entry as the one thing
    // to reject.
    request.headers = {{kEntriesHeader, id + ", " + session.dictionary_id()}};
    Answer answer;
    std::string error;
    const std::string sent = "the unknown id " + id;
    if (!session.Exchange(request, &answer, &error)) return Broken(sent, error);
    if (!IsRejection(answer)) return NotRejected(sent, answer);
  }
  return Outcome::Pass();
}

// Gets one large pair an id, then lists that id 2,000 times in a single request. The values alone
// expand to 2,000 * 1,000 = 2,000,000 bytes.
Outcome HugeExpansionRejected(const Target& target) {
  Session session(target);
  HeaderList app = AppHeaders();
  app.emplace_back("X-Check-Large", std::string(1000, 'L'));
  Outcome outcome;
  if (!StartSession(&session, app, &outcome)) return outcome;
  long long id = session.IdFor("X-Check-Large", app.back().second);
  // Without an id for the pair there is nothing to expand, so the case is skipped, not failed.
  if (id < 0)
    return Outcome::Skip("the offer's answer gave X-Check-Large no id");
  // 2,000 listings: 2 MB expanded, from an entries line a server's limit on
  // one header line takes.
  Request request;
  request.headers = {
      {kEntriesHeader, session.EntriesValue(std::vector<long long>(2000, id))}};
  Answer answer;
  std::string error;
  const std::string sent = "2,000 listings of a 1,000-byte pair";
  if (!session.Exchange(request, &answer, &error)) return Broken(sent, error);
  if (!IsRejection(answer)) return NotRejected(sent, answer);
  return Outcome::Pass();
}

Outcome HeaderRepeatedThreeTimesServed(const Target& target) {
  Session session(target);
  Outcome outcome;
  // One header with an id: the list then names three times the ids given.
  if (!StartSession(&session, {{"X-Check-A", "alpha"}}, &outcome))
    return outcome;
  const auto& first = *session.ids().begin();
  HeaderList app(3, {first.second.name, first.second.value});
  Answer answer;
  std::string error;
  const std::string sent =
      "x-TAMbex-Entries: " +
      session.EntriesValue({first.first, first.first, first.first});
  if (!session.SendCompressed(app, &answer, &error))
    return SendFailed(session, sent, error);
  if (!IsServed(answer)) {
    return Outcome::Fail("sent " + sent +
                         " (one header line three times), "
                         "expected it served, got " +
                         answer.Summary());
  }
  return Outcome::Pass();
}

Outcome DictionaryWithinClientBound(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  // 32 distinct 1,000-byte pairs, four per request: twice what the client
  // keeps.
  for (int round = 0; round < 8; ++round) {
    HeaderList app = AppHeaders();
    for (int i = 0; i < 4; ++i) {
      const std::string name = "X-Check-Fill-" + std::to_string(round * 4 + i);
      app.emplace_back(name, std::string(1000, static_cast<char>('a' + i)));
    }
    Answer answer;
    std::string error;
    if (!session.SendCompressed(app, &answer, &error))
      return SendFailed(session, "headers to fill the dictionary", error);
    if (session.pair_bytes() > kClientPairBytes) {
      return Outcome::Fail("sent 32 headers of 1,000 bytes, expected at most " +
                           std::to_string(kClientPairBytes) +
                           " bytes of pairs given, got " +
                           std::to_string(session.pair_bytes()));
    }
  }
  return Outcome::Pass();
}

// The 60 headers with 100-byte names of case 5.5, and one more like them.
HeaderList LongNamedHeaders(int count) {
  HeaderList app = AppHeaders();
  for (int i = 0; i < count; ++i) {
    app.emplace_back(
        "X-Check-Long-Name-" + std::string(80, 'n') + "-" + std::to_string(i),
        "v" + std::to_string(i));
  }
  return app;
}

Outcome DictionaryLineWithinBound(const Target& target) {
  Session session(target);
  const HeaderList app = LongNamedHeaders(60);
  Request offer;
  offer.headers = OfferHeaders(app);
  Answer answer;
  std::string error;
  // Rounds until every header has an id or an answer gives none: a server
  // may give what does not fit on a later answer, one answer after another.
  auto with_ids = [&] {
    std::size_t n = 0;
    for (const auto& header : app)
      n += session.IdFor(header.first, header.second) >= 0;
    return n;
  };
  std::size_t before = 0;
  int round = 0;
  for (; round < 8; ++round) {
    HeaderList in_full;
    Request request = round == 0 ? offer : session.Compressed(app, &in_full);
    if (round == 0) in_full = app;
    if (!session.Exchange(request, &answer, &error))
      return Broken("60 headers with 100-byte names", error);
    for (const std::string& value : answer.Values(kDictionaryHeader)) {
      std::size_t line =
          std::string(kDictionaryHeader).size() + 2 + value.size();
      if (line > kDictionaryLineBytes) {
        return Outcome::Fail(
            "sent 60 headers with 100-byte names, expected "
            "each dictionary line within 4,096 bytes, got " +
            std::to_string(line));
      }
    }
    if (!session.Learn(answer, in_full, &error))
      return LearningFailed(session, error);
    if (with_ids() == app.size()) return Outcome::Pass();
    if (round > 0 && with_ids() == before) break;
    before = with_ids();
  }
  // Some never got an id. A server's budget of pairs may be smaller than
  // the client's; the line bound is to blame only when a header like them,
  // new, still gets one.
  const HeaderList more = LongNamedHeaders(61);
  HeaderList in_full;
  Request request = session.Compressed(more, &in_full);
  if (!session.Exchange(request, &answer, &error))
    return Broken("a 61st header with a 100-byte name", error);
  if (!session.Learn(answer, in_full, &error))
    return LearningFailed(session, error);
  const auto& probe = more.back();
  if (session.IdFor(probe.first, probe.second) < 0) {
    Outcome budget;
    budget.detail = std::to_string(with_ids()) + " of " +
                    std::to_string(app.size()) +
                    " headers got ids before the server gave no more (its "
                    "budget of pairs: " +
                    std::to_string(session.pair_bytes()) + " bytes)";
    return budget;
  }
  return Outcome::Fail(
      "sent 60 headers with 100-byte names " + std::to_string(round + 1) +
      " times, expected ids for all of them over the answers, got " +
      std::to_string(with_ids()) + " ids for " + std::to_string(app.size()) +
      " headers, while a new header like them got one at once");
}

Outcome LongNamesGetNoId(const Target& target) {
  Session session(target);
  HeaderList app = AppHeaders();
  const std::string name = "X-Check-" + std::string(250, 'n');  // 258 bytes
  app.emplace_back(name, "long name");
  Answer answer;
  std::string error;
  if (!session.Offer(app, &answer, &error))
    return LearningFailed(session, error);
  if (session.IdFor(name, "long name") >= 0) {
    return Outcome::Fail(
        "sent a header with a 258-byte name, expected no id "
        "for it, got id " +
        std::to_string(session.IdFor(name, "long name")));
  }
  return Outcome::Pass();
}

}  // namespace

// Appends the cases in number order, which AllCases keeps. The group text must match an entry of
// AllGroups. needs_echo is false throughout, since these cases judge by status, protocol headers
// and ids given.
void AddBoundCases(std::vector<CheckCase>* cases) {
  cases->push_back({"5.1", "bounds",
                    "an id the connection's state never gave is rejected",
                    "a client expands ids of another client, of a dropped "
                    "state or of nothing into its request",
                    false, UnknownIdsRejected});
  cases->push_back({"5.2", "bounds",
                    "an entries list that expands beyond any head the server "
                    "takes is rejected",
                    "one short header line makes the server build megabytes "
                    "for the application",
                    false, HugeExpansionRejected});
  cases->push_back({"5.3", "bounds",
                    "a header line repeated three times, each as its id, is "
                    "served",
                    "a cooperating client is refused and leaves the protocol",
                    false, HeaderRepeatedThreeTimesServed});
  cases->push_back({"5.4", "bounds",
                    "the pairs given on a connection stay within the client's "
                    "16,384 bytes",
                    "the client forgets pairs the server still counts on, and "
                    "the server holds more memory per connection than it must",
                    false, DictionaryWithinClientBound});
  cases->push_back({"5.5", "bounds",
                    "one dictionary line stays within 4,096 bytes; what does "
                    "not fit gets ids later",
                    "the client refuses the dictionary, or headers never get "
                    "ids",
                    false, DictionaryLineWithinBound});
  cases->push_back({"5.6", "bounds", "a name longer than 256 bytes gets no id",
                    "a few long names fill dictionary lines and the budget "
                    "with headers no browser repeats",
                    false, LongNamesGetNoId});
}

}  // namespace tambex_check

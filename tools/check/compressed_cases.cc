// Group "compressed": compressed requests and what the application must
// receive.

#include "case_helpers.h"

namespace tambex_check {
namespace {

// Puts a marker header on each side of the entries header, so that the echo shows both where the
// pairs were expanded and in what order. EchoHas() is called without a look at target.echo because
// the case is registered as needing an echo.
Outcome ExpandedAtTheEntriesPlace(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  // The ids in the reverse order of their headers: the application must get
  // the listed order, not the offer's.
  std::vector<long long> listed;
  HeaderList expanded;
  // `listed` and `expanded` grow in step, so the nth id sent stands for the nth line expected: ids
  // 1, 2, 3 are listed as 3, 2, 1, and the header of 3 must come first.
  for (auto id = session.ids().rbegin(); id != session.ids().rend(); ++id) {
    listed.push_back(id->first);
    expanded.emplace_back(id->second.name, id->second.value);
  }
  Request request;
  request.headers = {{"X-Check-Before", "1"},
                     {kEntriesHeader, session.EntriesValue(listed)},
                     {"X-Check-After", "2"}};
  HeaderList expected = {{"X-Check-Before", "1"}};
  expected.insert(expected.end(), expanded.begin(), expanded.end());
  expected.emplace_back("X-Check-After", "2");
  Answer answer;
  std::string error, why;
  const std::string sent =
      "X-Check-Before, x-TAMbex-Entries: " + session.EntriesValue(listed) +
      ", X-Check-After";
  if (!session.Exchange(request, &answer, &error)) return Broken(sent, error);
  // The status is tested first, so `why` stays empty for an answer that was not served and the
  // message then shows the summary alone.
  if (!IsServed(answer) || !EchoHas(answer, expected, &why)) {
    return Outcome::Fail("sent " + sent + ", expected the application to get " +
                         Describe(expected) + ", got " + answer.Summary() +
                         (why.empty() ? "" : "; " + why));
  }
  return Outcome::Pass();
}

// Checks that an entries header which removes nothing is accepted. X-Check-B travels in full
// beside it, and an echo must show that line alone among the end-to-end headers.
Outcome DictionaryIdAloneIsServed(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  Request request;
  request.headers = {{"X-Check-B", "beta"},
                     {kEntriesHeader, session.dictionary_id()}};
  Answer answer;
  std::string error, why;
  const std::string sent = "x-TAMbex-Entries: " + session.dictionary_id();
  if (!session.Exchange(request, &answer, &error)) return Broken(sent, error);
  // Without an echo the body says nothing about what the application got, so the 2xx status alone
  // decides.
  if (!IsServed(answer) ||
      (target.echo && !EchoHas(answer, {{"X-Check-B", "beta"}}, &why))) {
    return Outcome::Fail("sent " + sent +
                         " (nothing removed), expected it "
                         "served as it is, got " +
                         answer.Summary() + (why.empty() ? "" : "; " + why));
  }
  return Outcome::Pass();
}

// How the server hands the application repeated lines of a request sent in
// full, as its echo shows them: each line apart, or one line of the values
// joined by ", " (as HTTP lets a server merge lines of one name). False
// when the echo shows neither.
bool RepeatedLinesTreatment(const Answer& answer, const HeaderList& lines,
                            HeaderList* treated, std::string* why) {
  // The separate lines are tried first; the joined form counts only when they do not match.
  if (EchoHas(answer, lines, why)) {
    *treated = lines;
    return true;
  }
  // Two lines with the value "alpha" give "alpha, alpha". `lines` must not be empty and must share
  // one name, since the merged line takes the name of the first.
  std::string joined;
  for (const auto& line : lines)
    joined += (joined.empty() ? "" : ", ") + line.second;
  const HeaderList merged = {{lines.front().first, joined}};
  if (EchoHas(answer, merged, why)) {
    *treated = merged;
    return true;
  }
  return false;
}

// Compares the server with itself: the lines sent in full show how it treats repeats, and the
// compressed request must give the same. A server that joins the lines thus passes as well as one
// that keeps them apart.
Outcome RepeatedIdExpandsEachTime(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  // StartSession() returns true only when the session has at least one id, so begin() can be
  // dereferenced here.
  const auto& first = *session.ids().begin();
  HeaderList app = {{first.second.name, first.second.value},
                    {first.second.name, first.second.value}};
  Answer answer;
  std::string error, why;
  // The same two lines in full first, on a connection of their own (a
  // request with no protocol header leaves the protocol on this one): what
  // the application must get from the compressed request is what it gets
  // from them on this server.
  Session plain(target);
  Request in_full;
  in_full.headers = app;
  const std::string sent_in_full = "the two lines " + Describe(app);
  if (!plain.Exchange(in_full, &answer, &error))
    return Broken(sent_in_full + " in full", error);
  HeaderList expected;
  if (!IsServed(answer) ||
      !RepeatedLinesTreatment(answer, app, &expected, &why)) {
    // Skipped, not failed: with no known treatment of the lines in full there is nothing to
    // compare the expansion with, and the rule under test has not been tried yet.
    return Outcome::Skip("sent " + sent_in_full +
                         " in full, which reached the application neither "
                         "as the two lines nor as one joined by \", \": " +
                         answer.Summary() + (why.empty() ? "" : "; " + why));
  }
  // Lists the same id twice, once for each of the two equal lines in `app`.
  const std::string sent =
      "x-TAMbex-Entries: " + session.EntriesValue({first.first, first.first});
  if (!session.SendCompressed(app, &answer, &error))
    return SendFailed(session, sent, error);
  // `expected` holds the form the plain exchange showed, either the two lines or the single joined
  // one.
  if (!IsServed(answer) || !EchoHas(answer, expected, &why)) {
    return Outcome::Fail("sent " + sent + ", expected the application to get " +
                         Describe(expected) +
                         " as from the lines sent in full, got " +
                         answer.Summary() + (why.empty() ? "" : "; " + why));
  }
  return Outcome::Pass();
}

// Sends the offered headers again through the session's ids and looks at the dictionary header of
// the answer. None at all passes, and so does one that parses and has at least one entry.
Outcome DictionaryOnlyWithNewIds(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  Answer answer;
  std::string error;
  HeaderList in_full;
  Request request = session.Compressed(AppHeaders(), &in_full);
  // This relies on Compressed() putting the entries header last in the request.
  const std::string sent = "x-TAMbex-Entries: " + request.headers.back().second;
  if (!session.Exchange(request, &answer, &error)) return Broken(sent, error);
  DictionaryHeader dictionary;
  bool carries = answer.Has(kDictionaryHeader);
  // The order of the tests matters: `dictionary` is filled by Parse(), so its entries are looked
  // at only after the parse succeeded.
  if (!IsServed(answer) ||
      (carries && (!DictionaryHeader::Parse(answer.Value(kDictionaryHeader),
                                            &dictionary, &error) ||
                   dictionary.entries.empty()))) {
    return Outcome::Fail("sent " + sent +
                         " with every header as an id, "
                         "expected it served with no dictionary header "
                         "(nothing new to give), got " +
                         answer.Summary());
  }
  return Outcome::Pass();
}

// Sends a normal compressed request with just the spelling of the entries header's name changed,
// so a failure points at how the server compares names.
Outcome ProtocolNamesInAnyCase(const Target& target) {
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  HeaderList in_full;
  Request request = session.Compressed(AppHeaders(), &in_full);
  // The entries header is the last one, as in DictionaryOnlyWithNewIds(); its value stays as
  // Compressed() wrote it.
  request.headers.back().first = "X-TAMBEX-ENTRIES";
  Answer answer;
  std::string error, why;
  const std::string sent = "X-TAMBEX-ENTRIES: " + request.headers.back().second;
  if (!session.Exchange(request, &answer, &error)) return Broken(sent, error);
  // With an echo, the application must get the full list of AppHeaders() in its order; a server
  // that passed the header on unexpanded could still answer 200, which the status alone would not
  // show.
  if (!IsServed(answer) ||
      (target.echo && !EchoHas(answer, AppHeaders(), &why))) {
    return Outcome::Fail("sent " + sent +
                         ", expected it expanded and served, "
                         "got " +
                         answer.Summary() + (why.empty() ? "" : "; " + why));
  }
  return Outcome::Pass();
}

}  // namespace

// The cases are appended in the order of their numbers, which AllCases() promises. The flag before
// the function is needs_echo: it is true where the verdict rests on the echo, as in 2.1 and 2.3.
// The functions of 2.2 and 2.5 test target.echo themselves, and 2.4 reads only the answer's status
// and headers.
void AddCompressedCases(std::vector<CheckCase>* cases) {
  cases->push_back({"2.1", "compressed",
                    "the listed pairs replace the entries header at its place, "
                    "in the listed order",
                    "the application gets headers in another order than the "
                    "client sent them, or not at all",
                    true, ExpandedAtTheEntriesPlace});
  cases->push_back({"2.2", "compressed",
                    "an entries header with the dictionary id alone is served "
                    "as it is",
                    "a client whose headers have no ids yet is refused and "
                    "leaves the protocol",
                    false, DictionaryIdAloneIsServed});
  cases->push_back({"2.3", "compressed",
                    "an id listed twice reaches the application as the two "
                    "lines sent in full do",
                    "the application gets one header, or none, where the "
                    "client sent two",
                    true, RepeatedIdExpandsEachTime});
  cases->push_back({"2.4", "compressed",
                    "the answer to a compressed request carries a dictionary "
                    "only when it gives new ids",
                    "every answer grows by a header that teaches nothing",
                    false, DictionaryOnlyWithNewIds});
  cases->push_back({"2.5", "compressed",
                    "protocol header names are read in any case",
                    "a request whose entries header is spelled otherwise "
                    "reaches the application unexpanded",
                    false, ProtocolNamesInAnyCase});
}

}  // namespace tambex_check

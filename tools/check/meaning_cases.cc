// Group "meaning": what an id stands for, over the life of a connection.
// A client learns each id from one answer, for the value its last request
// sent in full, and from then on sends the id instead of the value; the
// application gets its request back only when the server means by every
// id what the client learnt.

#include "case_helpers.h"

namespace tambex_check {
namespace {

// The values one name takes on a connection, as a browser's Accept changes
// between a document, an image and a style sheet.
const char* const kAccepts[] = {"text/html,*/*;q=0.8",
                                "image/avif,image/webp,*/*;q=0.8",
                                "text/css,*/*;q=0.1"};
const char* const kAlphas[] = {"alpha", "beta", "gamma"};

HeaderList Turn(int which) {
  HeaderList app = AppHeaders();
  for (auto& header : app) {
    if (header.first == "Accept") header.second = kAccepts[which];
    if (header.first == "X-Check-A") header.second = kAlphas[which];
  }
  return app;
}

// "Accept as id 4" or "Accept in full", for failure messages.
std::string HowSent(const Session& session, const HeaderList& app) {
  std::string text;
  for (const auto& header : app) {
    if (header.first != "Accept" && header.first != "X-Check-A") continue;
    if (!text.empty()) text += ", ";
    long long id = session.IdFor(header.first, header.second);
    text += header.first + ": " + header.second +
            (id >= 0 ? " as id " + std::to_string(id) : " in full");
  }
  return text;
}

Outcome IdMeaningNeverChanges(const Target& target) {
  // Which value each request carries: every value comes back after another
  // one, and the third comes after the others have ids.
  const int turns[] = {0, 1, 0, 1, 2, 0, 2, 1, 0, 1, 2, 2};
  Session session(target);
  Answer answer;
  std::string error, why;
  if (!session.Offer(Turn(0), &answer, &error))
    return LearningFailed(session, error);
  for (std::size_t i = 1; i < sizeof(turns) / sizeof(turns[0]); ++i) {
    const HeaderList app = Turn(turns[i]);
    const std::string sent =
        "request " + std::to_string(i + 1) + " with " + HowSent(session, app);
    const HeaderList expected = session.Expanded(app);
    if (!session.SendCompressed(app, &answer, &error))
      return SendFailed(session, sent, error);
    if (!IsServed(answer)) {
      return Outcome::Fail("sent " + sent + ", expected it served, got " +
                           answer.Summary());
    }
    // An id that expands to another value than the client learnt for it
    // is also what a server that gives ids late does (case 7.2).
    if (target.echo && !EchoHasValues(answer, expected, &why)) {
      return Outcome::Blocked("7.2", "sent " + sent +
                                         ", expected the application to get "
                                         "those values, got: " +
                                         why);
    }
  }
  // The rule shows only where a name got a second id.
  for (const char* name : {"Accept", "X-Check-A"}) {
    int ids = 0;
    for (const auto& id : session.ids()) ids += SameName(id.second.name, name);
    if (ids > 1) return Outcome::Pass();
  }
  return Outcome::Skip(
      "the server gave no name a second id for a changed value (its policy "
      "may): nothing to check");
}

Outcome IdsComeWithTheirOwnAnswer(const Target& target) {
  auto values = [](const char* value) {
    HeaderList app = AppHeaders();
    app.emplace_back("X-Check-Late-A", value);
    app.emplace_back("X-Check-Late-B", value);
    return app;
  };
  Session session(target);
  Answer answer;
  std::string error, why;
  if (!session.Offer(values("one"), &answer, &error))
    return LearningFailed(session, error);
  // The values change: what the next answer gives, the client learns for
  // the new ones.
  const HeaderList two = values("two");
  if (!session.SendCompressed(two, &answer, &error))
    return SendFailed(session, "the headers with new values in full", error);
  HeaderList in_full;
  Request request = session.Compressed(two, &in_full);
  std::string listed;
  for (const auto& header : two) {
    long long id = session.IdFor(header.first, header.second);
    if (id >= 0 && header.first.compare(0, 12, "X-Check-Late") == 0)
      listed += (listed.empty() ? "" : ", ") + header.first + " as id " +
                std::to_string(id);
  }
  if (listed.empty()) {
    return Outcome::Skip(
        "the answer to the request with new values gave them no ids (its "
        "policy may): nothing to check");
  }
  const std::string sent =
      "X-Check-Late-A and -B: two in full after one, then " + listed;
  if (!session.Exchange(request, &answer, &error)) return Broken(sent, error);
  if (!IsServed(answer) || !EchoHasValues(answer, two, &why)) {
    return Outcome::Fail(
        "sent " + sent + " (the ids the answer to the request with \"two\" " +
        "gave), expected the application to get \"two\", got " +
        answer.Summary() + (why.empty() ? "" : "; " + why));
  }
  return Outcome::Pass();
}

Outcome ExpandedNamesKeepTheirSpelling(const Target& target) {
  if (!target.echo_keeps_case) {
    return Outcome::Skip(
        "the echo does not spell the names sent in full as they were sent, "
        "so the spelling of expanded names cannot be seen");
  }
  auto turn = [](int i) {
    return HeaderList{{"user-AGENT", "tambex-check/1.0 (spelling)"},
                      {"ACCEPT", "text/html"},
                      {"X-Check-Turn", std::to_string(i)},
                      {"x-Check-MiXeD", "m"}};
  };
  Session session(target);
  Answer answer;
  std::string error, why;
  if (!session.Offer(turn(0), &answer, &error))
    return LearningFailed(session, error);
  bool compressed = false;
  for (int i = 1; i <= 3; ++i) {
    const HeaderList app = turn(i);
    HeaderList in_full;
    Request request = session.Compressed(app, &in_full);
    // The application's request: the lines sent in full in their order,
    // then at the entries header's place the listed pairs, each name as
    // the request that taught it spelled it.
    const HeaderList expected = session.Expanded(app);
    compressed |= expected.size() > in_full.size();
    const std::string sent =
        "x-TAMbex-Entries: " + request.headers.back().second;
    if (!session.Exchange(request, &answer, &error)) return Broken(sent, error);
    if (!session.Learn(answer, in_full, &error))
      return LearningFailed(session, error);
    if (!IsServed(answer) || !EchoHas(answer, expected, &why, true)) {
      return Outcome::Fail("sent " + sent +
                           ", expected the application to get " +
                           Describe(expected) + ", got " + answer.Summary() +
                           (why.empty() ? "" : "; " + why));
    }
  }
  if (!compressed) {
    return Outcome::Skip("the server gave no ids to the spelled names");
  }
  return Outcome::Pass();
}

}  // namespace

void AddMeaningCases(std::vector<CheckCase>* cases) {
  cases->push_back(
      {"7.1", "meaning",
       "a changed value gets an id never given before; old and new ids each "
       "expand to their own value",
       "the client sends an id for one value and the application gets "
       "another: a browser's Accept arrives as the previous request's",
       false, IdMeaningNeverChanges});
  cases->push_back({"7.2", "meaning",
                    "ids come on the answer to the request that sent their "
                    "value in full, not later",
                    "the client learns an id for the value of its last request "
                    "while the server meant an earlier one, and the "
                    "application gets that",
                    true, IdsComeWithTheirOwnAnswer});
  cases->push_back({"7.3", "meaning",
                    "expanded headers keep each name as the request spelled "
                    "it, at the entries header's place",
                    "the application gets names spelled otherwise than its "
                    "browser sent them, or moved",
                    true, ExpandedNamesKeepTheirSpelling});
}

}  // namespace tambex_check

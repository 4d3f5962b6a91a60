// What the cases share: the application's headers a case sends, and the
// tests of an answer that the contract names (served, rejected).

#ifndef TOOLS_CHECK_CASE_HELPERS_H_
#define TOOLS_CHECK_CASE_HELPERS_H_

#include <algorithm>
#include <string>

#include "check_case.h"
#include "check_connection.h"
#include "echo_view.h"
#include "session.h"
#include "text.h"

namespace tambex_check {

// Headers a browser's application sets, each once, every one a candidate
// for an id under any sound policy.
inline HeaderList AppHeaders() {
  return {{"User-Agent", "tambex-check/1.0 (conformance)"},
          {"Accept", "text/html,*/*;q=0.8"},
          {"Accept-Language", "en-US,en;q=0.9"},
          {"X-Check-A", "alpha"}};
}

// A rejection: 400 with x-TAMbex-Stop: 0, so that the client resends.
inline bool IsRejection(const Answer& answer) {
  return answer.status == 400 &&
         answer.Values(kStopHeader) == std::vector<std::string>{"0"};
}

inline bool IsServed(const Answer& answer) {
  return answer.status >= 200 && answer.status < 300;
}

// The failure message for a request that had to be rejected.
inline Outcome NotRejected(const std::string& sent, const Answer& answer) {
  return Outcome::Fail("sent " + sent +
                       ", expected 400 with x-TAMbex-Stop: 0, got " +
                       answer.Summary());
}

// The failure message for an exchange that broke off.
inline Outcome Broken(const std::string& sent, const std::string& error) {
  return Outcome::Fail("sent " + sent + ", got no answer: " + error);
}

// The outcome of a case whose session's offer or learning failed: the case
// that checks the broken rule is named, so that the runner can report this
// one as not run when that one fails.
inline Outcome LearningFailed(const Session& session,
                              const std::string& error) {
  return Outcome::Blocked(session.fault_case(), error);
}

// The outcome of a SendCompressed() of `sent` that failed: the exchange
// broke, or the answer taught what the client cannot learn.
inline Outcome SendFailed(const Session& session, const std::string& sent,
                          const std::string& error) {
  if (session.fault_case().empty()) return Broken(sent, error);
  return LearningFailed(session, "sent " + sent + ", " + error);
}

// Starts a session with an offer of `app`; on failure *outcome says why. A
// server may give the offer's headers no ids and give them on a later
// answer (its policy decides what gets an id when): the headers are then
// sent once more in full, as our client sends them, and learnt from.
inline bool StartSession(Session* session, const HeaderList& app,
                         Outcome* outcome) {
  Answer answer;
  std::string error;
  if (!session->Offer(app, &answer, &error)) {
    *outcome = LearningFailed(*session, error);
    return false;
  }
  if (session->ids().empty() &&
      !session->SendCompressed(app, &answer, &error)) {
    *outcome =
        session->fault_case().empty()
            ? Outcome::Fail("sent the offer's headers again in full, " + error)
            : LearningFailed(*session, error);
    return false;
  }
  if (session->ids().empty()) {
    *outcome = Outcome::Skip(
        "neither the offer's answer nor the next one gave an id to compress "
        "with");
    return false;
  }
  return true;
}

// Whether `got` and `expected` are the same lines in the same order, names
// compared without regard to case (`exact_names`: byte for byte), values
// byte for byte.
inline bool SameLines(const HeaderList& got, const HeaderList& expected,
                      bool exact_names) {
  if (got.size() != expected.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const bool name = exact_names ? got[i].first == expected[i].first
                                  : SameName(got[i].first, expected[i].first);
    if (!name || got[i].second != expected[i].second) return false;
  }
  return true;
}

// Whether the application got `expected` (end to end, in order); *why
// otherwise. Names are compared without regard to case unless
// `exact_names`: the spelling of expanded names is the rule of case 7.3
// alone.
inline bool EchoHas(const Answer& answer, const HeaderList& expected,
                    std::string* why, bool exact_names = false) {
  EchoView echo;
  if (!EchoView::Parse(answer.body, &echo)) {
    *why = "an answer that is no echo (" + answer.Summary() + ")";
    return false;
  }
  HeaderList got = EndToEnd(echo.headers);
  if (SameLines(got, EndToEnd(expected), exact_names)) return true;
  *why = "the application got " + Describe(got);
  return false;
}

// Whether the application got for each name the values of `expected`, in
// their order, whatever the order of the names and their spelling (those
// are the rules of cases 2.1 and 7.3); *why otherwise.
inline bool EchoHasValues(const Answer& answer, const HeaderList& expected,
                          std::string* why) {
  auto by_name = [](HeaderList lines) {
    for (auto& line : lines) line.first = Lower(line.first);
    std::stable_sort(
        lines.begin(), lines.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    return lines;
  };
  EchoView echo;
  if (!EchoView::Parse(answer.body, &echo)) {
    *why = "an answer that is no echo (" + answer.Summary() + ")";
    return false;
  }
  HeaderList got = EndToEnd(echo.headers);
  if (by_name(got) == by_name(EndToEnd(expected))) return true;
  *why = "the application got " + Describe(got);
  return false;
}

}  // namespace tambex_check

#endif  // TOOLS_CHECK_CASE_HELPERS_H_

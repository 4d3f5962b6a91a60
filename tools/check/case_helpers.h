// What the cases share: the application's headers a case sends, and the
// tests of an answer that the contract names (served, rejected).

#ifndef TOOLS_CHECK_CASE_HELPERS_H_
#define TOOLS_CHECK_CASE_HELPERS_H_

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

// Starts a session with an offer of `app`; on failure *outcome says why.
inline bool StartSession(Session* session, const HeaderList& app,
                         Outcome* outcome) {
  Answer answer;
  std::string error;
  if (!session->Offer(app, &answer, &error)) {
    *outcome = Outcome::Fail(error);
    return false;
  }
  if (session->ids().empty()) {
    *outcome = Outcome::Skip("the offer's answer gave no ids to compress with");
    return false;
  }
  return true;
}

// Whether the application got `expected` (end to end); *why otherwise.
inline bool EchoHas(const Answer& answer, const HeaderList& expected,
                    std::string* why) {
  EchoView echo;
  if (!EchoView::Parse(answer.body, &echo)) {
    *why = "an answer that is no echo (" + answer.Summary() + ")";
    return false;
  }
  HeaderList got = EndToEnd(echo.headers);
  if (got == EndToEnd(expected)) return true;
  *why = "the application got " + Describe(got);
  return false;
}

}  // namespace tambex_check

#endif  // TOOLS_CHECK_CASE_HELPERS_H_

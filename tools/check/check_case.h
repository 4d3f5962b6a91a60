// A numbered case of the checker: one rule of the server-side contract
// (server/README.md shows each rule's number beside it), what a server that
// breaks the rule would let happen, and the exchange that finds out.

#ifndef TOOLS_CHECK_CHECK_CASE_H_
#define TOOLS_CHECK_CHECK_CASE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "transport.h"

namespace tambex_check {

// The server under test and how the checker talks to it.
struct Target {
  std::string host;  // as given, brackets removed
  uint16_t port = 0;
  std::string host_header;  // HOST:PORT as the Host header carries it
  int timeout_ms = 5000;
  tambex_tools::TlsOptions tls;  // TLS when enabled
  // Whether the server answers every request with the echo of what its
  // application received (see EchoView).
  bool echo = false;
  // Whether that echo spells the names of headers sent in full as they
  // were sent, so that the spelling of expanded names can be seen.
  bool echo_keeps_case = false;
};

// kNotRun: the case could not run because the rule of another case (named
// in `after`) is broken; kStopped: the server stopped the protocol during
// every try of the case, which the contract allows at any time.
enum class Result { kPass, kFail, kSkip, kNotRun, kStopped };

struct Outcome {
  Result result = Result::kPass;
  // Why it failed ("sent ..., expected ..., got ...") or was skipped.
  std::string detail;
  // For a case that could not get past an exchange another case checks:
  // that case's number. The runner reports the case as not run when that
  // case fails, and as failed with `detail` when it passes.
  std::string after;
  // The try on which the outcome came, when an earlier one was stopped by
  // the server (1 otherwise).
  int tries = 1;

  static Outcome Pass() { return Outcome(); }
  static Outcome Fail(std::string why) {
    return {Result::kFail, std::move(why), "", 1};
  }
  static Outcome Skip(std::string why) {
    return {Result::kSkip, std::move(why), "", 1};
  }
  // Failed at an exchange whose rule case `id` checks.
  static Outcome Blocked(std::string id, std::string why) {
    return {Result::kFail, std::move(why), std::move(id), 1};
  }
};

using CaseFunction = Outcome (*)(const Target& target);

struct CheckCase {
  const char* id;     // "3.2"
  const char* group;  // "edge"
  const char* title;  // the rule, as one line
  const char* risk;   // what a server that breaks it lets happen
  bool needs_echo;    // skipped unless the server is an echo
  CaseFunction run;
};

// Every case, in the order of their numbers.
const std::vector<CheckCase>& AllCases();

// The groups in order, as --group names them.
const std::vector<std::string>& AllGroups();

// The cases of each group, appended in their order (one file each).
void AddOfferCases(std::vector<CheckCase>* cases);
void AddCompressedCases(std::vector<CheckCase>* cases);
void AddEdgeCases(std::vector<CheckCase>* cases);
void AddStopCases(std::vector<CheckCase>* cases);
void AddBoundCases(std::vector<CheckCase>* cases);
void AddRobustnessCases(std::vector<CheckCase>* cases);
void AddMeaningCases(std::vector<CheckCase>* cases);

}  // namespace tambex_check

#endif  // TOOLS_CHECK_CHECK_CASE_H_

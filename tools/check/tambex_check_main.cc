// tambex-check HOST:PORT (or https://HOST:PORT): runs the contract's numbered
// cases against a running server and says, case by case, which rules it keeps.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "case_helpers.h"
#include "report.h"

namespace tambex_check {
namespace {

constexpr char kUsage[] =
    "usage: tambex-check HOST:PORT|https://HOST:PORT [--case ID]...\n"
    "                    [--group NAME]... [--timeout SECONDS (5)]\n"
    "                    [--tls] [--cacert FILE] [--insecure]\n"
    "                    [--json] [--junit FILE]\n"
    "       tambex-check --list\n"
    "Runs the server-side contract's numbered cases against a running "
    "server.\n"
    "Groups: offer, compressed, edge, stops, bounds, robustness, meaning.\n"
    "--tls (or https://) speaks TLS: SNI, ALPN http/1.1, the certificate\n"
    "checked against the system's roots (--cacert FILE: those in FILE) and\n"
    "the host's name; --insecure checks neither.\n";

struct Options {
  Target target;
  std::vector<std::string> cases;
  std::vector<std::string> groups;
  bool json = false;
  std::string junit;
  bool list = false;
};

// The TLS switch is or-ed in, so a plain HOST:PORT given after --tls does not turn TLS off again.
// Only the host, port, host header and that switch are touched; a timeout or CA file set by an
// earlier argument stays.
bool ParseAddress(const std::string& address, Target* target) {
  tambex_tools::Endpoint endpoint;
  if (!tambex_tools::Endpoint::Parse(address, &endpoint)) return false;
  target->host = endpoint.host;
  target->port = endpoint.port;
  target->host_header = endpoint.host_header;
  target->tls.enabled |= endpoint.tls.enabled;
  return true;
}

// A false return with an empty *error means the usage was asked for, which main() prints to stdout
// with status 0; with a text it is a mistake, printed to stderr with status 2. Arguments are taken
// left to right and the first one that cannot be used ends the parse.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  bool have_address = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the following argument whatever it looks like and moves `i` past it, so that the loop
    // does not read it again as an option. It is false only when nothing follows.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--json") {
      options->json = true;
    } else if (arg == "--list") {
      options->list = true;
    } else if (arg == "--junit") {
      if (!value(&options->junit))
        return *error = "--junit needs a file", false;
    } else if (arg == "--case") {
      if (!value(&v)) return *error = "--case needs a case number", false;
      options->cases.push_back(v);
    } else if (arg == "--group") {
      if (!value(&v)) return *error = "--group needs a group name", false;
      options->groups.push_back(v);
    } else if (arg == "--timeout") {
      // atof() gives 0 for text that is no number, so the one comparison refuses both "abc" and
      // "-3". An accepted "2.5" is stored as 2500 ms.
      if (!value(&v) || std::atof(v.c_str()) <= 0)
        return *error = "--timeout needs a number of seconds", false;
      options->target.timeout_ms =
          static_cast<int>(std::atof(v.c_str()) * 1000);
    } else if (arg == "--tls") {
      options->target.tls.enabled = true;
    } else if (arg == "--insecure") {
      options->target.tls.verify = false;
    } else if (arg == "--cacert") {
      if (!value(&options->target.tls.ca_file))
        return *error = "--cacert needs a file", false;
    } else if (arg == "--help" || arg == "-h") {
      return *error = "", false;
    } else if (!have_address && arg[0] != '-') {
      // Only the first bare argument is taken as the address; a second one falls through to the
      // unknown-argument error.
      if (!ParseAddress(arg, &options->target))
        return *error = "not HOST:PORT or https://HOST:PORT: " + arg, false;
      have_address = true;
    } else {
      return *error = "unknown argument: " + arg, false;
    }
  }
  if (!have_address && !options->list)
    return *error = "no HOST:PORT given", false;
  // Names are checked before anything connects. A mistyped id would otherwise match no case and
  // give a report without runs instead of an error.
  for (const std::string& id : options->cases) {
    bool known = false;
    for (const CheckCase& c : AllCases()) known |= id == c.id;
    if (!known) return *error = "no case " + id + " (see --list)", false;
  }
  for (const std::string& group : options->groups) {
    bool known = false;
    for (const std::string& g : AllGroups()) known |= group == g;
    if (!known) return *error = "no group " + group, false;
  }
  return true;
}

// The two filters add up: "--case 1.1 --group edge" selects case 1.1 and everything in group edge.
// With neither given, every case is selected.
bool Selected(const Options& options, const CheckCase& c) {
  if (options.cases.empty() && options.groups.empty()) return true;
  for (const std::string& id : options.cases) {
    if (id == c.id) return true;
  }
  for (const std::string& group : options.groups) {
    if (group == c.group) return true;
  }
  return false;
}

// How often a case is tried when the server stopped the protocol during it.
constexpr int kTries = 4;

// The first offer: whether the server takes part at all, and whether it
// echoes. False when it cannot be reached (*error says why).
bool Probe(Target* target, Report* report, std::string* error) {
  // The time makes the value differ from one run to another, so a page with fixed content is not
  // mistaken for an echo of this request.
  const std::string token = "probe-" + std::to_string(std::time(nullptr));
  HeaderList app = AppHeaders();
  app.emplace_back("X-Check-Probe", token);
  Request offer;
  offer.headers = OfferHeaders(app);
  Answer answer;
  // A server may stop the protocol on any answer, also before a new
  // connection's first: an offer answered with a stop or without a
  // dictionary is tried again on a new connection.
  for (int attempt = 0; attempt < kTries; ++attempt) {
    Session session(*target);
    if (!session.Open(error)) return false;
    std::string failure;
    // An unreachable server is an error of the run, but one that accepts the connection and gives
    // no readable answer is a finding: Probe() still returns true and the report carries the
    // reason.
    if (!session.Exchange(offer, &answer, &failure)) {
      report->speaks_protocol = false;
      report->not_protocol = "an offer got no HTTP/1.1 answer: " + failure;
      return true;
    }
    if (answer.Has(kDictionaryHeader)) break;
  }
  if (!answer.Has(kDictionaryHeader)) {
    report->speaks_protocol = false;
    report->not_protocol = "an offer (x-TAMbex: supported) was answered " +
                           answer.Summary() + ", without x-TAMbex-Dictionary";
    return true;
  }
  // The name may come back in any case, but the value must match exactly. A server returning
  // "x-check-probe" counts as an echo that does not keep case. The result goes into *target
  // because the cases are run with that same object.
  EchoView echo;
  if (EchoView::Parse(answer.body, &echo)) {
    for (const auto& header : echo.headers) {
      if (!SameName(header.first, "X-Check-Probe") || header.second != token)
        continue;
      target->echo = true;
      target->echo_keeps_case = header.first == "X-Check-Probe";
    }
  }
  report->echo = target->echo;
  return true;
}

// Runs the selected cases: each tried again on fresh connections when the
// server stopped the protocol during it, and each that could not get past
// an exchange another case checks resolved against that case.
class Runner {
 public:
  explicit Runner(const Target& target) : target_(target) {}

  // Each outcome is kept by case id, so a case already run as the root of another is not run again
  // at its own turn, and all who depend on it see the same result.
  Outcome Run(const CheckCase& c) {
    auto done = outcomes_.find(c.id);
    if (done != outcomes_.end()) return done->second;
    Outcome outcome = Resolve(c, Tried(c));
    // Stored only after Resolve() returns. While a case is being resolved it is not yet found
    // above, which is why Resolve() needs its own limit on nesting.
    outcomes_[c.id] = outcome;
    return outcome;
  }

 private:
  Outcome Tried(const CheckCase& c) {
    if (c.needs_echo && !target_.echo) {
      return Outcome::Skip(
          "needs an echo application, and the server does not echo requests");
    }
    Outcome last;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      // The count covers the whole process and only its change matters. If a case fails while it
      // goes from 2 to 3, the failure is put down to the stop and the case is tried again; if it
      // stays at 2, the failure stands. A pass is accepted either way.
      const int stops = Session::ServerStops();
      Outcome outcome = c.run(target_);
      outcome.tries = attempt;
      if (outcome.result == Result::kPass || Session::ServerStops() == stops)
        return outcome;
      last = outcome;
    }
    Outcome stopped;
    stopped.result = Result::kStopped;
    stopped.tries = kTries;
    stopped.detail =
        "the server stopped the protocol (x-TAMbex-Stop) during "
        "each of " +
        std::to_string(kTries) + " tries, the last time at: " + last.detail;
    return stopped;
  }

  // A case that failed at an exchange of another case's rule is not run
  // when that case fails: the fault is that case's, shown once, there.
  Outcome Resolve(const CheckCase& c, Outcome outcome) {
    // An outcome that names no other case, or names the case itself, is the case's own and needs
    // no lookup.
    if (outcome.after.empty() || outcome.after == c.id) {
      outcome.after.clear();
      return outcome;
    }
    const CheckCase* root = nullptr;
    for (const CheckCase& other : AllCases()) {
      if (outcome.after == other.id) root = &other;
    }
    // If two cases name each other, neither is stored yet and the calls nest; once depth_ has
    // reached 5 the outcome is taken as the case's own and the calls unwind.
    if (root == nullptr || depth_ > 4) {
      outcome.after.clear();
      return outcome;
    }
    ++depth_;
    const Outcome root_outcome = Run(*root);
    --depth_;
    // kNotRun counts like a failure, so the effect passes down a chain: when a root is itself not
    // run because of its own root, the cases behind it are not run either. With any other root
    // result the case keeps the outcome it had.
    if (root_outcome.result == Result::kFail ||
        root_outcome.result == Result::kNotRun) {
      Outcome not_run;
      not_run.result = Result::kNotRun;
      not_run.after = root->id;
      not_run.detail = std::string("needs ") + root->id + " (" + root->title +
                       "), which fails: " + outcome.detail;
      return not_run;
    }
    outcome.after.clear();
    return outcome;
  }

  const Target& target_;
  std::map<std::string, Outcome> outcomes_;
  int depth_ = 0;
};

int Run(const Options& options) {
  if (options.list) {
    for (const CheckCase& c : AllCases()) {
      std::cout << c.id << " " << c.group << " " << c.title
                << (c.needs_echo ? " (needs an echo)" : "") << "\n";
    }
    return 0;
  }
  Target target = options.target;
  Report report;
  report.server = target.host_header;
  std::string error;
  // This must come before the Runner is used, since it fills in target.echo, which decides whether
  // cases needing an echo are skipped.
  if (!Probe(&target, &report, &error)) {
    std::cerr << "tambex-check: " << error << "\n";
    return 2;
  }
  if (report.speaks_protocol) {
    Runner runner(target);
    for (const CheckCase& c : AllCases()) {
      if (!Selected(options, c)) continue;
      // The run keeps a pointer to the case, which is read after this loop by the report writers,
      // so the cases must outlive the loop.
      CaseRun run{&c, Outcome::Pass(), 0};
      auto start = std::chrono::steady_clock::now();
      run.outcome = runner.Run(c);
      // The time includes any root case that had to be run on the way; a case whose outcome was
      // already stored shows almost none.
      run.seconds = std::chrono::duration<double>(
                        std::chrono::steady_clock::now() - start)
                        .count();
      report.runs.push_back(run);
    }
  }
  if (options.json) {
    WriteJson(report, std::cout);
  } else {
    WriteText(report, std::cout);
  }
  if (!options.junit.empty()) {
    // A file that cannot be opened leaves the stream in a failed state, so the one check after
    // writing covers that too. Status 2 then replaces the status of the report.
    std::ofstream junit(options.junit);
    WriteJunit(report, junit);
    if (!junit) {
      std::cerr << "tambex-check: cannot write " << options.junit << "\n";
      return 2;
    }
  }
  return report.ExitStatus();
}

}  // namespace
}  // namespace tambex_check

int main(int argc, char** argv) {
  tambex_check::Options options;
  std::string error;
  if (!tambex_check::ParseOptions(argc, argv, &options, &error)) {
    if (error.empty()) {  // --help
      std::cout << tambex_check::kUsage;
      return 0;
    }
    std::cerr << "tambex-check: " << error << "\n" << tambex_check::kUsage;
    return 2;
  }
  return tambex_check::Run(options);
}

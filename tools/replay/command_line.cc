/*
 * Turns argv into an Options value and holds the help text. Parse walks the arguments once, left
 * to right, and collects everything in a local Options; rules that span --connect, the TLS options
 * and standard input wait until the loop is over, so they hold in whatever order the options come.
 * The caller's Options is assigned in one step at the end, so a failed parse leaves it untouched.
 * Study works on the finished Options and may look at the file system to tell a directory from a
 * file.
 */
#include "command_line.h"

#include <algorithm>
#include <cstdlib>

#include "input_list.h"

namespace tambex_replay {

namespace {

// A whole number from 1 to `most`.
bool ParseCount(const std::string& text, long most, long* value) {
  // At most six digits, so strtol cannot overflow a long, and digits only, which turns away "+4",
  // " 4" and "4x", all of which strtol would accept.
  if (text.empty() || text.size() > 6 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *value = std::strtol(text.c_str(), nullptr, 10);
  // Zero gets past the digit test and is refused here. *value is written even when the answer is
  // false: "5000" with `most` 4096 leaves 5000 behind.
  return *value >= 1 && *value <= most;
}

}  // namespace

// With no files and no list the answer is false. A list makes a study however many paths it holds,
// since it is not read here.
bool Options::Study() const {
  if (!files_from.empty() || format == Format::kJsonLines) return true;
  if (files.size() > 1) return true;
  // The "-" test comes first so that standard input is not looked up as a path.
  return files.size() == 1 && files[0] != "-" &&
         InputList::IsDirectory(files[0]);
}

// The defaults named in the text (10 seconds, 6 connections, policy default) repeat the initial
// values in Options, so a change to one must be made in both.
const char* CommandLine::Usage() {
  return "usage: tambex-replay [FILE|DIR...] [--files-from LIST] [-j N] "
         "[--quiet]\n"
         "                     [--policy default|all] "
         "[--connect [https://]HOST:PORT]\n"
         "                     [--tls] [--cacert FILE] [--insecure] "
         "[--strict-figures]\n"
         "                     [--json | --jsonl | --csv] [--svg FILE] "
         "[--by-header] [--per-origin]\n"
         "                     [--connections-per-origin N] "
         "[--include-cache-hits] [--verbose]\n"
         "                     [--plugin PATH]\n"
         "Replays HAR files or hpack-test-case stories (the bundled sample "
         "without FILE,\n"
         "standard input for -) through the plug-in and a server, checks "
         "that every\n"
         "request arrives as sent, and counts its header bytes: plain "
         "HTTP/1.1, with the\n"
         "protocol, and HPACK. Several files, a directory (its *.har and "
         "*.har.gz at any\n"
         "depth) or a list make a study: each file replayed alone, on every "
         "core, and the\n"
         "saving per page given as a distribution. Exit status: 0 all "
         "replayed, 1 a request\n"
         "arrived other than sent, 2 nothing replayed, 3 some inputs "
         "failed.\n"
         "  --files-from LIST  also the paths in LIST, one a line (- for "
         "standard input)\n"
         "  -j, --jobs N    replay N files at a time (default: one per "
         "core)\n"
         "  --quiet         no progress on standard error\n"
         "  --progress S    off a terminal, a progress line every S seconds "
         "(default 10;\n"
         "                  0: after every file)\n"
         "  --policy P      the server's policy, default or all (default: "
         "default)\n"
         "  --connect H:P   send over TCP to a running server that echoes "
         "requests,\n"
         "                  and compare the figures with the replay in "
         "process\n"
         "  --tls           with --connect: over TLS (as https://H:P does), "
         "the\n"
         "                  certificate and its name checked\n"
         "  --cacert FILE   trust the roots in FILE, not the system's\n"
         "  --insecure      check neither the certificate nor its name\n"
         "  --strict-figures\n"
         "                  with --connect: figures other than in process "
         "fail the run\n"
         "  --json, --csv   the report as JSON, or one CSV row per request, "
         "instead of\n"
         "                  the table\n"
         "  --jsonl         one JSON line per file as it finishes, then a "
         "totals line\n"
         "  --svg FILE      also write a plot: the cumulative bytes, or for a "
         "study the\n"
         "                  distribution of the saving per page\n"
         "  --by-header     the bytes per header name, largest after the "
         "protocol first\n"
         "  --per-origin    the table's rows folded by origin (done anyway "
         "above 20\n"
         "                  connections)\n"
         "  --connections-per-origin N\n"
         "                  for files without connection ids: spread an "
         "origin's\n"
         "                  requests over up to N connections as browsers "
         "do (default 6)\n"
         "  --include-cache-hits\n"
         "                  replay entries the browser answered from its "
         "cache too\n"
         "  --verbose       list every skipped request (else the first 10)\n"
         "  --plugin PATH   the plug-in to load (default: the one built "
         "beside)\n";
}

bool CommandLine::Parse(int argc, const char* const* argv, Options* options,
                        std::string* error) {
  Options parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Captures i by reference: taking a value advances the loop, so the value is not then read as
    // an option. The next argument is taken as it stands, even when it starts with a dash, which
    // is what lets "--files-from -" work.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after --help, so a bad option later on the line still fails.
      parsed.help = true;
    } else if (arg == "--policy") {
      if (!value(&parsed.policy)) return false;
      if (parsed.policy != "default" && parsed.policy != "all") {
        *error =
            "--policy must be default or all, not \"" + parsed.policy + "\"";
        return false;
      }
    } else if (arg == "--connect") {
      if (!value(&text)) return false;
      tambex_tools::Endpoint endpoint;
      if (!tambex_tools::Endpoint::Parse(text, &endpoint)) {
        *error = "--connect needs HOST:PORT or https://HOST:PORT, not \"" +
                 text + "\"";
        return false;
      }
      parsed.connect = true;
      parsed.connect_host = endpoint.host;
      parsed.connect_port = endpoint.port;
      parsed.tls.enabled |= endpoint.tls.enabled;
    } else if (arg == "--tls") {
      parsed.tls.enabled = true;
    } else if (arg == "--insecure") {
      parsed.tls.verify = false;
    } else if (arg == "--cacert") {
      if (!value(&parsed.tls.ca_file)) return false;
    } else if (arg == "--strict-figures") {
      parsed.strict_figures = true;
    } else if (arg == "--json" || arg == "--csv" || arg == "--jsonl") {
      Options::Format format = arg == "--json"  ? Options::Format::kJson
                               : arg == "--csv" ? Options::Format::kCsv
                                                : Options::Format::kJsonLines;
      // kTable stands for no format chosen yet. Naming the same format twice passes; "--json
      // --csv" fails at the second.
      if (parsed.format != Options::Format::kTable && parsed.format != format) {
        *error = "--json, --jsonl and --csv do not go together";
        return false;
      }
      parsed.format = format;
    } else if (arg == "--files-from") {
      if (!value(&parsed.files_from)) return false;
      // An empty name has to be refused, because an empty files_from means that no list was given
      // and the option would be silently lost.
      if (parsed.files_from.empty()) {
        *error = "--files-from needs a file, or - for standard input";
        return false;
      }
    } else if (arg == "--jobs" || arg == "-j") {
      if (!value(&text)) return false;
      long jobs = 0;
      if (!ParseCount(text, 4096, &jobs)) {
        *error = arg + " needs a number from 1 to 4096, not \"" + text + "\"";
        return false;
      }
      parsed.jobs = static_cast<std::size_t>(jobs);
    } else if (arg == "--quiet" || arg == "-q") {
      parsed.quiet = true;
    } else if (arg == "--progress") {
      if (!value(&text)) return false;
      char* end = nullptr;
      const double seconds = std::strtod(text.c_str(), &end);
      // strtod stops at the first character it cannot use, so *end must be the terminator: "5s"
      // fails. An empty text passes that test and needs its own. Written as !(seconds >= 0), the
      // comparison also refuses "nan", which strtod accepts; "inf" fails at the upper bound.
      if (text.empty() || *end != '\0' || !(seconds >= 0) || seconds > 86400) {
        *error =
            "--progress needs seconds from 0 to 86400, not \"" + text + "\"";
        return false;
      }
      parsed.progress_seconds = seconds;
    } else if (arg == "--svg") {
      if (!value(&parsed.svg)) return false;
    } else if (arg == "--plugin") {
      if (!value(&parsed.plugin)) return false;
    } else if (arg == "--connections-per-origin") {
      if (!value(&text)) return false;
      // Three digits cap the number at 999, and the strtol test turns away 0, which would leave no
      // connection to spread over.
      if (text.empty() || text.size() > 3 ||
          text.find_first_not_of("0123456789") != std::string::npos ||
          std::strtol(text.c_str(), nullptr, 10) < 1) {
        *error =
            "--connections-per-origin needs a number from 1 to 999, "
            "not \"" +
            text + "\"";
        return false;
      }
      parsed.connections_per_origin =
          static_cast<std::size_t>(std::strtol(text.c_str(), nullptr, 10));
    } else if (arg == "--include-cache-hits") {
      parsed.include_cache_hits = true;
    } else if (arg == "--by-header") {
      parsed.by_header = true;
    } else if (arg == "--per-origin") {
      parsed.per_origin = true;
    } else if (arg == "--verbose" || arg == "-v") {
      parsed.verbose = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else {
      // A lone "-" gets past the dash test above because of its length and lands here as an input.
      parsed.files.push_back(arg);
    }
  }
  // Standard input can be read only once, so it cannot serve as both the list and an input. The
  // check waits for the end of the loop because either may come first.
  if (parsed.files_from == "-" &&
      std::find(parsed.files.begin(), parsed.files.end(), "-") !=
          parsed.files.end()) {
    *error = "--files-from - and the input - both want standard input";
    return false;
  }
  const bool tls_options = parsed.tls.enabled || !parsed.tls.verify ||
                           !parsed.tls.ca_file.empty() || parsed.strict_figures;
  if (tls_options && !parsed.connect) {
    *error =
        "--tls, --cacert, --insecure and --strict-figures go with --connect";
    return false;
  }
  *options = std::move(parsed);
  return true;
}

}  // namespace tambex_replay

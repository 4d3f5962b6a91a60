#include "command_line.h"

#include <cstdlib>

namespace tambex_replay {

namespace {

// HOST:PORT, the port 1 to 65535; the host may be a bracketed IPv6 address.
bool ParseHostPort(const std::string& text, std::string* host,
                   uint16_t* port) {
  std::string::size_type colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    return false;
  }
  std::string digits = text.substr(colon + 1);
  if (digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  long value = std::strtol(digits.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  *host = text.substr(0, colon);
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

const char* CommandLine::Usage() {
  return "usage: tambex-replay [FILE...] [--policy default|all] "
         "[--connect HOST:PORT]\n"
         "                     [--json | --csv] [--svg FILE] "
         "[--plugin PATH]\n"
         "Replays HAR files or hpack-test-case stories (the bundled sample "
         "without FILE)\n"
         "through the plug-in and a server, checks that every request "
         "arrives as sent,\n"
         "and counts its header bytes: plain HTTP/1.1, with the protocol, "
         "and HPACK.\n"
         "  --policy P      the in-process server's policy (default: "
         "default)\n"
         "  --connect H:P   send over TCP to a running server that echoes "
         "requests\n"
         "  --json, --csv   totals as JSON, or one CSV row per request, "
         "instead of the table\n"
         "  --svg FILE      also write a plot of the cumulative bytes\n"
         "  --plugin PATH   the plug-in to load (default: the one built "
         "beside)\n";
}

bool CommandLine::Parse(int argc, const char* const* argv, Options* options,
                        std::string* error) {
  Options parsed;
  bool policy_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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
      parsed.help = true;
    } else if (arg == "--policy") {
      if (!value(&parsed.policy)) return false;
      if (parsed.policy != "default" && parsed.policy != "all") {
        *error = "--policy must be default or all, not \"" + parsed.policy +
                 "\"";
        return false;
      }
      policy_given = true;
    } else if (arg == "--connect") {
      if (!value(&text)) return false;
      if (!ParseHostPort(text, &parsed.connect_host, &parsed.connect_port)) {
        *error = "--connect needs HOST:PORT, not \"" + text + "\"";
        return false;
      }
      parsed.connect = true;
    } else if (arg == "--json" || arg == "--csv") {
      Options::Format format =
          arg == "--json" ? Options::Format::kJson : Options::Format::kCsv;
      if (parsed.format != Options::Format::kTable &&
          parsed.format != format) {
        *error = "--json and --csv do not go together";
        return false;
      }
      parsed.format = format;
    } else if (arg == "--svg") {
      if (!value(&parsed.svg)) return false;
    } else if (arg == "--plugin") {
      if (!value(&parsed.plugin)) return false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else {
      parsed.files.push_back(arg);
    }
  }
  if (parsed.connect && policy_given) {
    *error = "--policy chooses the in-process server's policy; with "
             "--connect the server's own applies";
    return false;
  }
  *options = std::move(parsed);
  return true;
}

}  // namespace tambex_replay

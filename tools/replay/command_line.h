// tambex-replay's command line.

#ifndef TOOLS_REPLAY_COMMAND_LINE_H_
#define TOOLS_REPLAY_COMMAND_LINE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transport.h"

namespace tambex_replay {

struct Options {
  enum class Format { kTable, kJson, kCsv, kJsonLines };

  // Files and directories; empty (and no files_from): the bundled sample;
  // "-": standard input.
  std::vector<std::string> files;
  std::string files_from;        // a list of paths, one a line; "-": stdin
  std::size_t jobs = 0;          // worker processes; 0: one per core
  bool quiet = false;            // no progress on standard error
  double progress_seconds = 10;  // between progress lines off a terminal
  // "default" or "all": the in-process server's policy; with --connect the
  // policy the server runs, for the replay in process it is checked
  // against.
  std::string policy = "default";
  bool connect = false;  // over sockets to connect_host:port
  std::string connect_host;
  uint16_t connect_port = 0;
  tambex_tools::TlsOptions tls;  // how --connect connects
  // Over sockets, figures other than in process fail the run (else they
  // are reported only).
  bool strict_figures = false;
  Format format = Format::kTable;
  std::string svg;     // plot file; empty: none
  std::string plugin;  // plug-in path; empty: the one built beside
  bool include_cache_hits = false;
  std::size_t connections_per_origin = 6;  // for files without ids
  bool by_header = false;                  // the table per header name
  bool per_origin = false;                 // connection rows folded by origin
  bool verbose = false;                    // every skipped request listed
  bool help = false;

  // Whether the inputs make a study, each file replayed alone: more than
  // one path, a directory, a list of files, or JSON lines asked for.
  bool Study() const;
};

class CommandLine {
 public:
  // Reads argv[1..argc-1] into `*options`. False with `*error`, one line,
  // for an unknown option, a missing or bad option value, or options that
  // do not go together.
  static bool Parse(int argc, const char* const* argv, Options* options,
                    std::string* error);

  static const char* Usage();
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_COMMAND_LINE_H_

// tambex-replay: replays a user's traffic (HAR files, or stories of the
// hpack-test-case corpus) through the plug-in, loaded with dlopen as a host
// loads it, and the server library in this process or a running server,
// checks that every request reaches the application exactly as sent, and
// reports its header bytes against plain HTTP/1.1 and HPACK.
//
// Exit status: 0 when every replayed request arrived exactly as made; 1
// when one did not or got no echo (or, with --strict-figures, when the
// figures over sockets differ from those in process); 2 for a bad command line,
// an unreadable input, output or plug-in, an input that is not HAR or a story,
// or a run with nothing to replay in any input (one input among others with
// nothing to replay is named and counted).

#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "command_line.h"
#include "csv_writer.h"
#include "host_stand_in/platform_control.h"
#include "in_process_session.h"
#include "installed_path.h"
#include "json_writer.h"
#include "plugin_loader.h"
#include "progress_line.h"
#include "replayer.h"
#include "socket_session.h"
#include "svg_writer.h"
#include "table_writer.h"
#include "tambex_server/policy.h"
#include "traffic_reader.h"

namespace {

constexpr int kRebuilt = 0;
constexpr int kNotRebuilt = 1;
constexpr int kBadUse = 2;

// The bytes of pairs a connection of our client keeps.
constexpr std::size_t kClientDictionaryBytes = 16384;

int Fail(const std::string& message) {
  std::cerr << "tambex-replay: " << message << "\n";
  return kBadUse;
}

std::string InputName(const std::vector<std::string>& files) {
  if (files.size() == 1) return files[0] == "-" ? "standard input" : files[0];
  return std::to_string(files.size()) + " files";
}

// Why nothing of `traffic` can be replayed, in one line.
std::string NothingToReplay(const tambex_replay::Traffic& traffic,
                            bool cache_hits_replayed) {
  tambex_replay::InputFile all;
  for (const auto& file : traffic.files) {
    all.entries += file.entries;
    all.from_cache += file.from_cache;
    all.pushed += file.pushed;
    all.never_sent += file.never_sent;
    all.not_an_origin_request += file.not_an_origin_request;
  }
  if (all.entries == 0) return "nothing to replay: no entries in the input";
  std::string why = "nothing to replay: " +
                    tambex_replay::UnreplayedInWords(
                        all, traffic.skipped.size(), cache_hits_replayed);
  if (all.from_cache > 0 && !cache_hits_replayed) {
    why += " (--include-cache-hits replays the cache hits)";
  }
  return why;
}

// The policy of the name: "all" keeps the client's own bound, so what a
// server under it gives is what the client can hold.
tambex_server::Policy PolicyNamed(const std::string& name) {
  if (name != "all") return tambex_server::Policy::Default();
  tambex_server::Policy policy = tambex_server::Policy::All();
  policy.max_dictionary_bytes = kClientDictionaryBytes;
  return policy;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tambex_replay;
  Options options;
  std::string error;
  if (!CommandLine::Parse(argc, argv, &options, &error)) {
    return Fail(error + " (--help for usage)");
  }
  if (options.help) {
    std::cout << CommandLine::Usage();
    return kRebuilt;
  }
  const bool sample = options.files.empty();
  if (sample) {
    options.files.push_back(tambex_tools::InstalledOrBuilt(
        TAMBEX_REPLAY_SAMPLE_INSTALLED, TAMBEX_REPLAY_SAMPLE));
  }

  // The plot's file is opened before anything is replayed.
  std::ofstream svg;
  if (!options.svg.empty()) {
    svg.open(options.svg);
    if (!svg) return Fail(options.svg + ": cannot write the plot");
  }

  ReadOptions read_options;
  read_options.include_cache_hits = options.include_cache_hits;
  read_options.connections_per_origin = options.connections_per_origin;
  Traffic traffic;
  {
    ProgressLine progress(stderr, 0);
    auto report = [&](std::size_t file, uint64_t read, uint64_t size) {
      progress.Reading(options.files[file], read, size);
    };
    if (!TrafficReader::Read(options.files, read_options, &traffic, &error,
                             report)) {
      return Fail(error);
    }
  }
  if (traffic.requests.empty()) {
    return Fail(NothingToReplay(traffic, options.include_cache_hits));
  }

  const std::string plugin_path = options.plugin.empty()
                                      ? tambex_tools::DefaultPluginPath()
                                      : options.plugin;
  std::unique_ptr<tambex_tools::PluginLoader> plugin;
  {
    // The plug-in announces itself in the host's log; the report is the
    // tool's output.
    host_stand_in::LogCapture quiet;
    plugin = tambex_tools::PluginLoader::Load(plugin_path, &error);
  }
  if (!plugin) return Fail(error);

  const tambex_server::Policy policy = PolicyNamed(options.policy);
  Report report;
  {
    ProgressLine progress(stderr, traffic.requests.size());
    std::unique_ptr<ReplaySession> session;
    if (options.connect) {
      session = std::make_unique<SocketSession>(
          plugin->manager(), options.connect_host, options.connect_port,
          options.tls);
    } else {
      session = std::make_unique<InProcessSession>(plugin->manager(), policy);
    }
    report = Replayer::Run(traffic, *session, &progress);
  }  // the session closes its connections before the plug-in goes
  if (options.connect) {
    // Over sockets the figures are compared with those of the same traffic
    // in process under the policy named.
    InProcessSession local(plugin->manager(), policy);
    const Report in_process = Replayer::Run(traffic, local, nullptr);
    report.compared = true;
    report.strict_figures = options.strict_figures;
    report.difference = DifferenceBetween(report, in_process);
    report.server = std::string(options.tls.enabled ? "https" : "http") +
                    " server at " + options.connect_host + ":" +
                    std::to_string(options.connect_port) +
                    " (figures compared with the server library in process)";
  } else {
    report.server = "server library in process";
  }
  report.input = sample ? "mobile_page_load.har (the bundled sample)"
                        : InputName(options.files);
  if (sample) report.files[0].input.name = "mobile_page_load.har";
  report.policy = options.policy;
  report.include_cache_hits = options.include_cache_hits;

  switch (options.format) {
    case Options::Format::kTable: {
      TableOptions table;
      table.by_header = options.by_header;
      table.per_origin = options.per_origin;
      table.verbose = options.verbose;
      TableWriter::Write(report, table, std::cout);
      break;
    }
    case Options::Format::kJson:
      JsonWriter::Write(report, std::cout);
      break;
    case Options::Format::kCsv:
      CsvWriter::Write(report, std::cout);
      break;
  }
  if (svg.is_open()) {
    SvgWriter::Write(report, svg);
    svg.close();
    if (!svg) return Fail(options.svg + ": cannot write the plot");
  }
  return report.ok() ? kRebuilt : kNotRebuilt;
}

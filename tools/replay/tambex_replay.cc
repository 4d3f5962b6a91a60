// tambex-replay: replays a user's traffic (HAR files, or stories of the
// hpack-test-case corpus) through the plug-in, loaded with dlopen as a host
// loads it, and the server library in this process or a running server,
// checks that every request reaches the application exactly as sent, and
// reports its header bytes against plain HTTP/1.1 and HPACK.
//
// Several files, a directory or a list of files make a study: each file is
// read, replayed and summed up alone, on worker processes, and dropped, so
// memory stays flat in the number of files; the records are merged and
// written in input order.
//
// Exit status: 0 when every input was replayed and every replayed request
// arrived exactly as made; 1 when one did not or got no echo (or, with
// --strict-figures, when the figures over sockets differ from those in
// process); 2 for a bad command line, an unwritable output, a plug-in that
// cannot load, or when nothing was replayed from any input; 3 when some
// inputs of a study could not be read (each named on standard error, and
// counted) and the rest were replayed. An input with nothing to replay is
// no failure.

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "command_line.h"
#include "csv_writer.h"
#include "host_stand_in/platform_control.h"
#include "in_process_session.h"
#include "input_list.h"
#include "installed_path.h"
#include "json_writer.h"
#include "plugin_loader.h"
#include "progress_line.h"
#include "replayer.h"
#include "socket_session.h"
#include "study.h"
#include "study_progress.h"
#include "study_writer.h"
#include "svg_writer.h"
#include "table_writer.h"
#include "tambex_server/policy.h"
#include "traffic_reader.h"
#include "worker_pool.h"

namespace {

constexpr int kRebuilt = 0;
constexpr int kNotRebuilt = 1;
constexpr int kBadUse = 2;
constexpr int kSomeInputsFailed = 3;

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

// Replays `traffic` through the plug-in and the server the options name;
// over sockets, checks the figures against the same replay in process.
tambex_replay::Report ReplayTraffic(const tambex_replay::Traffic& traffic,
                                    tambex_tools::PluginLoader& plugin,
                                    const tambex_replay::Options& options,
                                    tambex_replay::ProgressLine* progress) {
  using namespace tambex_replay;
  const tambex_server::Policy policy = PolicyNamed(options.policy);
  Report report;
  {
    std::unique_ptr<ReplaySession> session;
    if (options.connect) {
      session = std::make_unique<SocketSession>(
          plugin.manager(), options.connect_host, options.connect_port,
          options.tls);
    } else {
      session = std::make_unique<InProcessSession>(plugin.manager(), policy);
    }
    report = Replayer::Run(traffic, *session, progress);
  }  // the session closes its connections before the plug-in goes
  if (options.connect) {
    // Over sockets the figures are compared with those of the same traffic
    // in process under the policy named.
    InProcessSession local(plugin.manager(), policy);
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
  report.policy = options.policy;
  report.include_cache_hits = options.include_cache_hits;
  return report;
}

std::unique_ptr<tambex_tools::PluginLoader> LoadPlugin(
    const tambex_replay::Options& options, std::string* error) {
  const std::string plugin_path = options.plugin.empty()
                                      ? tambex_tools::DefaultPluginPath()
                                      : options.plugin;
  // The plug-in announces itself in the host's log; the report is the
  // tool's output.
  host_stand_in::LogCapture quiet;
  return tambex_tools::PluginLoader::Load(plugin_path, error);
}

tambex_replay::ReadOptions ReadOptionsOf(const tambex_replay::Options& o) {
  tambex_replay::ReadOptions read_options;
  read_options.include_cache_hits = o.include_cache_hits;
  read_options.connections_per_origin = o.connections_per_origin;
  return read_options;
}

// One file read, replayed and summed up alone: its record, with its CSV
// rows in "csv" (requests numbered from 1) when CSV is asked for.
nlohmann::json ReplayFile(const std::string& path,
                          tambex_tools::PluginLoader& plugin,
                          const tambex_replay::Options& options) {
  using namespace tambex_replay;
  const std::string name = path == "-" ? "standard input" : path;
  Traffic traffic;
  std::string error;
  if (!TrafficReader::Read({path}, ReadOptionsOf(options), &traffic, &error)) {
    return Study::FailedRecord(name, error);
  }
  const Report report = ReplayTraffic(traffic, plugin, options, nullptr);
  nlohmann::json record = Study::Record(
      report, traffic.requests.empty()
                  ? NothingToReplay(traffic, options.include_cache_hits)
                  : "");
  if (report.compared && !report.difference.empty()) {
    record["difference"] = report.difference;
  }
  if (options.format == Options::Format::kCsv && !options.by_header) {
    std::ostringstream rows;
    CsvWriter::WriteRows(report, 1, rows);
    record["csv"] = rows.str();
    record["csv_requests"] = report.requests.size();
  }
  return record;
}

// A file's CSV rows, its request rows renumbered to follow the `*number`
// requests before it.
void WriteCsvRows(const nlohmann::json& record, std::size_t* number,
                  std::ostream& out) {
  const std::string rows = record.value("csv", "");
  std::size_t requests = record.value("csv_requests", std::size_t{0});
  std::size_t pos = 0;
  while (pos < rows.size()) {
    std::size_t end = rows.find('\n', pos);
    end = end == std::string::npos ? rows.size() : end + 1;
    if (requests > 0) {
      --requests;
      const std::size_t comma = rows.find(',', pos);
      out << ++*number << rows.substr(comma, end - comma);
    } else {
      out << rows.substr(pos, end - pos);
    }
    pos = end;
  }
}

int RunStudy(const tambex_replay::Options& options, std::ofstream& svg) {
  using namespace tambex_replay;
  std::vector<std::string> paths;
  std::string error;
  if (!InputList::Gather(options.files, options.files_from, &paths, &error)) {
    return Fail(error);
  }
  if (paths.empty()) return Fail("no input files: no *.har or *.har.gz found");
  std::unique_ptr<tambex_tools::PluginLoader> plugin =
      LoadPlugin(options, &error);
  if (!plugin) return Fail(error);

  StudyRun run;
  run.input = paths.size() == 1
                  ? (paths[0] == "-" ? "standard input" : paths[0])
                  : std::to_string(paths.size()) + " files";
  run.policy = options.policy;
  run.server = options.connect
                   ? "server at " + options.connect_host + ":" +
                         std::to_string(options.connect_port) +
                         " (checked against the server library in process)"
                   : "server library in process";
  run.include_cache_hits = options.include_cache_hits;

  const Options::Format format = options.format;
  const bool csv_rows = format == Options::Format::kCsv && !options.by_header;
  if (format == Options::Format::kJson) StudyWriter::BeginJson(run, std::cout);
  if (csv_rows) CsvWriter::WriteHead(std::cout);

  Study study;
  std::size_t differences = 0;
  std::size_t csv_number = 0;
  {
    StudyProgress progress(options.quiet ? nullptr : stderr, paths.size(),
                           options.progress_seconds);
    auto work = [&](std::size_t i) {
      return StudyWriter::Line(ReplayFile(paths[i], *plugin, options));
    };
    auto done = [&](std::size_t i, std::string&& line,
                    const std::string& crashed) {
      const std::string name = paths[i] == "-" ? "standard input" : paths[i];
      nlohmann::json record;
      if (!crashed.empty()) {
        record = Study::FailedRecord(
            name, name + ": the replay of this file ended: " + crashed);
      } else {
        record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded()) {
          record = Study::FailedRecord(
              name, name + ": the replay of this file gave no result");
        }
      }
      if (record.value("status", "") == "failed") {
        std::cerr << "tambex-replay: " << record.value("error", name) << "\n";
      }
      // Figures other than in process are the server's own choice, and fail
      // the run only when asked to.
      if (options.strict_figures && record.contains("difference")) {
        ++differences;
      }
      study.Add(record);
      if (csv_rows) WriteCsvRows(record, &csv_number, std::cout);
      record.erase("csv");
      record.erase("csv_requests");
      if (format == Options::Format::kJsonLines) {
        std::cout << StudyWriter::Line(record) << "\n";
      } else if (format == Options::Format::kJson) {
        StudyWriter::JsonFile(record, i, std::cout);
      }
      std::cout.flush();
      progress.Update(i + 1);
    };
    const std::size_t jobs =
        options.jobs != 0 ? options.jobs : WorkerPool::Cores();
    if (!WorkerPool::Run(paths.size(), jobs, work, done, &error)) {
      return Fail(error);
    }
  }

  switch (format) {
    case Options::Format::kTable: {
      TableOptions table;
      table.by_header = options.by_header;
      table.verbose = options.verbose;
      StudyWriter::Table(study, run, table, std::cout);
      break;
    }
    case Options::Format::kJson:
      StudyWriter::EndJson(study, run, paths.size(), std::cout);
      break;
    case Options::Format::kJsonLines:
      std::cout << StudyWriter::Line(StudyWriter::TotalsLine(study)) << "\n";
      break;
    case Options::Format::kCsv:
      if (options.by_header) {
        CsvWriter::WriteHeaders(study.Headers(), std::cout);
      }
      break;
  }
  std::cout.flush();
  if (svg.is_open()) {
    SvgWriter::WriteDistribution(study, run.input, svg);
    svg.close();
    if (!svg) return Fail(options.svg + ": cannot write the plot");
  }
  if (study.not_rebuilt() + study.failed_requests() + differences != 0) {
    return kNotRebuilt;
  }
  if (study.files_replayed() == 0) {
    return Fail("nothing to replay in any of the " +
                std::to_string(paths.size()) + " inputs (" +
                std::to_string(study.files_with_nothing()) +
                " with nothing to replay, " +
                std::to_string(study.files_failed().size()) + " failed)");
  }
  return study.files_failed().empty() ? kRebuilt : kSomeInputsFailed;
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

  // The plot's file is opened before anything is replayed.
  std::ofstream svg;
  if (!options.svg.empty()) {
    svg.open(options.svg);
    if (!svg) return Fail(options.svg + ": cannot write the plot");
  }
  if (options.Study()) return RunStudy(options, svg);

  const bool sample = options.files.empty();
  if (sample) {
    options.files.push_back(tambex_tools::InstalledOrBuilt(
        TAMBEX_REPLAY_SAMPLE_INSTALLED, TAMBEX_REPLAY_SAMPLE));
  }
  Traffic traffic;
  {
    ProgressLine progress(options.quiet ? nullptr : stderr, 0);
    auto report = [&](std::size_t file, uint64_t read, uint64_t size) {
      progress.Reading(options.files[file], read, size);
    };
    if (!TrafficReader::Read(options.files, ReadOptionsOf(options), &traffic,
                             &error, report)) {
      return Fail(error);
    }
  }
  if (traffic.requests.empty()) {
    return Fail(InputName(options.files) + ": " +
                NothingToReplay(traffic, options.include_cache_hits));
  }
  std::unique_ptr<tambex_tools::PluginLoader> plugin =
      LoadPlugin(options, &error);
  if (!plugin) return Fail(error);

  Report report;
  {
    ProgressLine progress(options.quiet ? nullptr : stderr,
                          traffic.requests.size());
    report = ReplayTraffic(traffic, *plugin, options, &progress);
  }
  report.input = sample ? "mobile_page_load.har (the bundled sample)"
                        : InputName(options.files);
  if (sample) report.files[0].input.name = "mobile_page_load.har";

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
      if (options.by_header) {
        CsvWriter::WriteHeaders(report.headers, std::cout);
      } else {
        CsvWriter::Write(report, std::cout);
      }
      break;
    case Options::Format::kJsonLines:
      break;  // always a study
  }
  if (svg.is_open()) {
    SvgWriter::Write(report, svg);
    svg.close();
    if (!svg) return Fail(options.svg + ": cannot write the plot");
  }
  return report.ok() ? kRebuilt : kNotRebuilt;
}

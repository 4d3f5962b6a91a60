// tambex-replay: replays a user's traffic (HAR files, or stories of the
// hpack-test-case corpus) through the plug-in, loaded with dlopen as a host
// loads it, and the server library in this process or a running server,
// checks that every request reaches the application exactly as sent, and
// reports its header bytes against plain HTTP/1.1 and HPACK.
//
// Exit status: 0 when every replayed request arrived as sent, 1 when one
// did not, 2 for a bad command line, an unreadable input or plug-in.

#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "command_line.h"
#include "host_stand_in/platform_control.h"
#include "csv_writer.h"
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

int Fail(const std::string& message) {
  std::cerr << "tambex-replay: " << message << "\n";
  return kBadUse;
}

std::string InputName(const std::vector<std::string>& files) {
  if (files.size() == 1) return files[0];
  return std::to_string(files.size()) + " files";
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

  Traffic traffic;
  if (!TrafficReader::Read(options.files, &traffic, &error)) return Fail(error);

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

  const tambex_server::Policy policy = options.policy == "all"
                                           ? tambex_server::Policy::All()
                                           : tambex_server::Policy::Default();
  std::unique_ptr<ReplaySession> session;
  std::string server = "server library in process";
  if (options.connect) {
    session = std::make_unique<SocketSession>(
        plugin->manager(), options.connect_host, options.connect_port);
    server = "server at " + options.connect_host + ":" +
             std::to_string(options.connect_port);
  } else {
    session = std::make_unique<InProcessSession>(plugin->manager(), policy);
  }

  Report report;
  {
    ProgressLine progress(stderr, traffic.requests.size());
    report = Replayer::Run(traffic, *session, &progress);
  }
  session.reset();  // closes the connections before the plug-in goes
  report.input = sample ? "mobile_page_load.har (the bundled sample)"
                        : InputName(options.files);
  report.policy = options.connect ? "" : options.policy;
  report.server = server;

  switch (options.format) {
    case Options::Format::kTable:
      TableWriter::Write(report, std::cout);
      break;
    case Options::Format::kJson:
      JsonWriter::Write(report, std::cout);
      break;
    case Options::Format::kCsv:
      CsvWriter::Write(report, std::cout);
      break;
  }
  if (!options.svg.empty()) {
    std::ofstream file(options.svg);
    SvgWriter::Write(report, file);
    file.close();
    if (!file) return Fail(options.svg + ": cannot write the plot");
  }
  return report.not_rebuilt == 0 && report.failed == 0 ? kRebuilt
                                                      : kNotRebuilt;
}

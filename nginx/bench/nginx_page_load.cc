// Loads the bundled page through a real nginx with the real client, for
// figures: header bytes on the wire, and (run by nginx/bench.sh under
// callgrind) nginx's instructions per request with and without the module.
//
//   nginx_page_load [--module on|off] [--connections N] [--rounds N]
//                   [--log-level LEVEL] [--keep]
//
// Each of N connections loads the page `rounds` times. nginx runs as one
// process, under TAMBEX_NGINX_WRAPPER when set; --keep leaves its prefix
// (logs included) in place and prints its path.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "echo_upstream.h"
#include "host_stand_in/platform_control.h"
#include "http_connection.h"
#include "nginx_instance.h"
#include "page_load_file.h"
#include "plugin_loader.h"

namespace {

using tambex_nginx_test::EchoUpstream;
using tambex_nginx_test::NginxInstance;
using tambex_nginx_test::NginxOptions;
using tambex_nginx_test::ReadPageLoad;

int Fail(const std::string& message) {
  std::fprintf(stderr, "nginx_page_load: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool module = true;
  bool keep = false;
  int connections = 10;
  int rounds = 2;
  std::string log_level = "info";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--module") {
      module = std::strcmp(next, "off") != 0;
      ++i;
    } else if (arg == "--connections") {
      connections = std::atoi(next);
      ++i;
    } else if (arg == "--rounds") {
      rounds = std::atoi(next);
      ++i;
    } else if (arg == "--log-level") {
      log_level = next;
      ++i;
    } else if (arg == "--keep") {
      keep = true;
    } else {
      return Fail("unknown argument " + arg);
    }
  }
  if (keep) setenv("TAMBEX_NGINX_KEEP", "1", 1);

  std::vector<net::HttpRequestHeaders> page = ReadPageLoad();
  if (page.empty()) return Fail("cannot read the bundled page load");
  host_stand_in::UnsetProperty("net.http.tambex");
  std::string error;
  auto plugin = tambex_tools::PluginLoader::Load(
      tambex_tools::DefaultPluginPath(), &error);
  if (!plugin) return Fail(error);
  auto echo = EchoUpstream::Start(&error);
  if (!echo) return Fail(error);
  NginxOptions options;
  options.load_module = module;
  options.server_directives = module ? "tambex on;\n" : "";
  options.upstream_port = echo->port();
  options.error_log_level = log_level;
  auto nginx = NginxInstance::Start(options, &error);
  if (!nginx) return Fail(error);

  std::size_t requests = 0, plain = 0, wire = 0, responses = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < connections; ++c) {
    tambex_tools::HttpConnection connection(plugin->manager(), "127.0.0.1",
                                            nginx->port());
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < page.size(); ++i) {
        tambex_tools::Request request;
        request.target = "/page/" + std::to_string(i);
        request.headers = page[i];
        tambex_tools::Exchange exchange;
        if (!connection.Send(request, &exchange, &error)) return Fail(error);
        if (exchange.status_code != 200) return Fail(exchange.body);
        ++requests;
        plain += ("GET " + request.target + " HTTP/1.1\r\n").size() +
                 request.headers.WireSize() + 2;
        wire += exchange.wire_head.size();
        responses += exchange.response_protocol_bytes;
      }
    }
  }
  // Wall time of the page loads, the client's and the upstream's work
  // included: meaningful side by side with the same run without the module.
  const double elapsed_ns = std::chrono::duration<double, std::nano>(
                                std::chrono::steady_clock::now() - start)
                                .count();
  std::printf(
      "requests %zu\nplain_header_bytes %zu\nwire_header_bytes %zu\n"
      "protocol_response_bytes %zu\nns_per_request %.0f\n",
      requests, plain, wire, responses,
      requests ? elapsed_ns / static_cast<double>(requests) : 0.0);
  if (keep) std::printf("prefix %s\n", nginx->prefix().c_str());
  int status = nginx->Stop();
  if (status != 0) return Fail("nginx exited with " + std::to_string(status));
  return 0;
}

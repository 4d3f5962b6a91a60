// Many idle client connections, each filled close to its bound by one
// offer and then kept open, against a real nginx with the module: what
// their protocol states hold in the worker together, for a given
// tambex_worker_memory.
//
//   nginx_idle_connections [--connections N] [--worker-memory SIZE]
//
// Prints how many connections got a dictionary and the bytes of protocol
// state each connection held when it closed (the module's debug line), in
// total and the largest.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "echo_upstream.h"
#include "nginx_instance.h"
#include "raw_connection.h"

namespace {

using tambex_nginx_test::EchoUpstream;
using tambex_nginx_test::NginxInstance;
using tambex_nginx_test::NginxOptions;
using tambex_nginx_test::RawConnection;
using tambex_nginx_test::RawResponse;

int Fail(const std::string& message) {
  std::fprintf(stderr, "nginx_idle_connections: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int connections = 1000;
  std::string worker_memory;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--connections") {
      connections = std::atoi(next);
      ++i;
    } else if (arg == "--worker-memory") {
      worker_memory = next;
      ++i;
    } else {
      return Fail("unknown argument " + arg);
    }
  }

  std::string error;
  std::unique_ptr<EchoUpstream> echo = EchoUpstream::Start(&error);
  if (!echo) return Fail(error);
  NginxOptions options;
  options.upstream_port = echo->port();
  // nginx counts each client connection and its proxied one.
  options.worker_connections = 2 * connections + 64;
  options.error_log_level = "debug";
  if (!worker_memory.empty()) {
    options.http_directives = "tambex_worker_memory " + worker_memory + ";\n";
  }
  std::unique_ptr<NginxInstance> nginx = NginxInstance::Start(options, &error);
  if (!nginx) return Fail(error);

  // 15 pairs of about 1 KB: 15,525 bytes as the client counts them, within
  // the default bound of 16,384.
  std::string lines = "Host: www.example.test\r\nx-TAMbex: supported\r\n";
  for (int n = 0; n < 15; ++n) {
    char name = static_cast<char>('A' + n);
    lines += std::string("X-") + name + ": " + std::string(1000, name) + "\r\n";
  }
  std::vector<std::unique_ptr<RawConnection>> open;
  int dictionaries = 0;
  for (int i = 0; i < connections; ++i) {
    std::unique_ptr<RawConnection> connection =
        RawConnection::Connect(nginx->port(), &error);
    if (!connection) return Fail(error);
    RawResponse response;
    if (!connection->Get("/", lines, &response, &error)) return Fail(error);
    if (!response.Values("x-TAMbex-Dictionary").empty()) ++dictionaries;
    open.push_back(std::move(connection));
  }
  // Every connection made a state (a refused offer a stopped one), whose
  // size nginx logs when it frees the connection.
  open.clear();
  const std::string kLine = "tambex connection state: ";
  for (int wait = 0; wait < 1000; ++wait) {
    std::string logs = nginx->Logs();
    std::size_t lines_seen = 0;
    for (std::size_t at = logs.find(kLine); at != std::string::npos;
         at = logs.find(kLine, at + 1)) {
      ++lines_seen;
    }
    if (lines_seen >= static_cast<std::size_t>(connections)) break;
    usleep(10000);
  }
  if (nginx->Stop() != 0) return Fail("nginx failed:\n" + nginx->Logs());

  std::istringstream log(nginx->Logs());
  std::size_t total = 0, largest = 0, states = 0;
  for (std::string line; std::getline(log, line);) {
    std::size_t at = line.find(kLine);
    if (at == std::string::npos) continue;
    std::size_t bytes =
        std::strtoull(line.c_str() + at + kLine.size(), nullptr, 10);
    total += bytes;
    largest = bytes > largest ? bytes : largest;
    ++states;
  }
  std::printf(
      "connections %d\nworker_memory %s\ndictionaries %d\n"
      "states %zu\nstate_bytes_total %zu\nstate_bytes_largest %zu\n",
      connections, worker_memory.empty() ? "default" : worker_memory.c_str(),
      dictionaries, states, total, largest);
  return 0;
}

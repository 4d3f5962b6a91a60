// tambex-server: the reference HTTP/1.1 server. Answers every path with the
// request's headers as the application sees them, as JSON. A reference for
// tests and replays, not an edge server (a connection holds one of its
// threads while a request of it is served).
//
// Usage: tambex-server --listen HOST:PORT [--plain] [--not-modified]
//                      [--policy default|all]
//                      [--dictionary-id ID] [--threads N]
//                      [--keep-alive-seconds S] [--head-timeout S]
//                      [--io-timeout S] [--max-dictionary-bytes N]
//                      [--stop-percent P]
// --not-modified answers conditional GETs and HEADs 304. PORT 0 picks a
// free port. Prints "listening on HOST:PORT" once it accepts
// connections, and stops on SIGTERM or SIGINT.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "reference_server.h"
#include "tambex_server/policy.h"

namespace {

// The bytes of pairs a connection of our client keeps.
constexpr std::size_t kClientDictionaryBytes = 16384;

constexpr char kUsage[] =
    "usage: tambex-server --listen HOST:PORT [--plain] "
    "[--policy default|all] [--dictionary-id ID]\n"
    "                     [--not-modified] [--threads N (256)] "
    "[--keep-alive-seconds S (60)]\n"
    "                     [--head-timeout S (10)] "
    "[--io-timeout S (5)]\n"
    "                     [--max-dictionary-bytes N (16384)] "
    "[--stop-percent P (0)]\n"
    "A reference server for tests and replays, not an edge server.\n";

// A bad command line: the problem and the usage on standard error, status 2.
int Usage(const char* problem) {
  std::fprintf(stderr, "tambex-server: %s\n%s", problem, kUsage);
  return 2;
}

bool ParsePort(const std::string& text, int* port) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *port = std::atoi(text.c_str());
  return *port <= 65535;
}

bool ParseSeconds(const std::string& text, int* seconds) {
  if (text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *seconds = std::atoi(text.c_str());
  return *seconds >= 1 && *seconds <= 3600;
}

}  // namespace

int main(int argc, char** argv) {
  tambex_tools::ReferenceServerOptions options;
  std::string host;
  std::string dictionary_id;
  int port = -1;
  int stop_percent = 0;
  long dictionary_bytes = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--listen" && has_value) {
      std::string address = argv[++i];
      std::size_t colon = address.rfind(':');
      if (colon == std::string::npos || colon == 0 ||
          !ParsePort(address.substr(colon + 1), &port))
        return Usage("--listen takes HOST:PORT");
      host = address.substr(0, colon);
      if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    } else if (arg == "--plain") {
      options.plain = true;
    } else if (arg == "--not-modified") {
      options.not_modified = true;
    } else if (arg == "--policy" && has_value) {
      std::string policy = argv[++i];
      if (policy == "default") {
        options.policy = tambex_server::Policy::Default();
      } else if (policy == "all") {
        // Every header gets an id, within the bytes our client keeps.
        options.policy = tambex_server::Policy::All();
        options.policy.max_dictionary_bytes = kClientDictionaryBytes;
      } else {
        return Usage("--policy takes default or all");
      }
    } else if (arg == "--dictionary-id" && has_value) {
      dictionary_id = argv[++i];
      if (!tambex_server::IsValidDictionaryId(dictionary_id))
        return Usage(
            "--dictionary-id takes 1 to 8 letters and digits, "
            "not beginning with v, e or r");
    } else if (arg == "--max-dictionary-bytes" && has_value) {
      dictionary_bytes = std::atol(argv[++i]);
      if (dictionary_bytes < 1 || dictionary_bytes > 65536)
        return Usage("--max-dictionary-bytes takes 1..65536");
    } else if (arg == "--stop-percent" && has_value) {
      stop_percent = std::atoi(argv[++i]);
      if (stop_percent < 0 || stop_percent > 100)
        return Usage("--stop-percent takes 0..100");
    } else if (arg == "--threads" && has_value) {
      int threads = std::atoi(argv[++i]);
      if (threads < 1 || threads > 4096)
        return Usage("--threads takes 1..4096");
      options.threads = static_cast<std::size_t>(threads);
    } else if ((arg == "--keep-alive-seconds" || arg == "--head-timeout" ||
                arg == "--io-timeout") &&
               has_value) {
      int seconds = 0;
      if (!ParseSeconds(argv[++i], &seconds))
        return Usage((arg + " takes 1..3600 seconds").c_str());
      if (arg == "--keep-alive-seconds") options.keep_alive_seconds = seconds;
      if (arg == "--head-timeout") options.head_timeout_seconds = seconds;
      if (arg == "--io-timeout") options.io_timeout_seconds = seconds;
    } else {
      return Usage(("unknown argument " + arg).c_str());
    }
  }
  if (port < 0) return Usage("--listen is required");
  // Every connection announces this id instead of drawing its own.
  if (!dictionary_id.empty()) options.policy.dictionary_id = dictionary_id;
  if (dictionary_bytes > 0)
    options.policy.max_dictionary_bytes =
        static_cast<std::size_t>(dictionary_bytes);
  options.seed = std::random_device()();

  // The signals are taken by one thread of ours; every other thread,
  // httplib's included, inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  tambex_tools::ReferenceServer server(options);
  // The operator's stop, at random: before each request, each connection
  // that speaks the protocol is stopped with this chance, as a server that
  // sheds its protocol state under load would.
  std::mutex random_mutex;
  std::mt19937 random(static_cast<uint32_t>(options.seed));
  if (stop_percent > 0) {
    server.set_request_hook([&](uint16_t, tambex_tools::ConnectionControl& c) {
      std::lock_guard<std::mutex> lock(random_mutex);
      if (c.speaks_protocol() &&
          static_cast<int>(random() % 100) < stop_percent)
        c.Stop();
    });
  }
  std::string error;
  if (!server.Bind(host, port, &error)) {
    std::fprintf(stderr, "tambex-server: %s\n", error.c_str());
    return 1;
  }
  std::thread stopper([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.Shutdown();
  });
  std::printf("listening on %s:%u\n", host.c_str(), server.port());
  std::fflush(stdout);
  server.Run();
  // Run() also ends without a signal when serving fails: wake the stopper.
  kill(getpid(), SIGTERM);
  stopper.join();
  return 0;
}

// Requests of many Cookie lines through a real nginx, for the module's
// share of the work on a large head (nginx/bench.sh runs it under
// callgrind): the same requests either compressed, the other headers sent
// as ids and every Cookie line in full, or plain, all in full on a
// connection that never offered.
//
//   nginx_cookie_lines [--mode compressed|plain] [--cookies N]
//                      [--requests N] [--module-path PATH]
//
// One connection; the first request is the offer (compressed) or the same
// request without the protocol (plain), then N requests of N Cookie lines.
// Prints "requests <all requests sent>".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dictionary_text.h"
#include "nginx_instance.h"
#include "raw_connection.h"

namespace {

using tambex_nginx_test::DictionaryText;
using tambex_nginx_test::NginxInstance;
using tambex_nginx_test::NginxOptions;
using tambex_nginx_test::RawConnection;
using tambex_nginx_test::RawResponse;

const char kHost[] = "Host: www.example.test\r\n";
const char kApplicationHeaders[] =
    "User-Agent: Mozilla/5.0 (Linux; Android 14) Mobile\r\n"
    "Accept: text/html,*/*;q=0.8\r\n"
    "Referer: https://www.example.test/start\r\n"
    "Accept-Language: en-US,en;q=0.9\r\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "nginx_cookie_lines: %s\n", message.c_str());
  return 1;
}

std::string CookieLines(int cookies) {
  std::string lines;
  for (int i = 0; i < cookies; ++i) {
    lines += "Cookie: c" + std::to_string(i) + "=0123456789abcdef\r\n";
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  bool compressed = true;
  int cookies = 900;
  int requests = 20;
  NginxOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--mode") {
      compressed = std::strcmp(next, "plain") != 0;
    } else if (arg == "--cookies") {
      cookies = std::atoi(next);
    } else if (arg == "--requests") {
      requests = std::atoi(next);
    } else if (arg == "--module-path") {
      options.module_path = next;
    } else {
      return Fail("unknown argument " + arg);
    }
    ++i;
  }

  // No upstream: the figure is nginx reading the request and the module
  // rebuilding it, not proxying.
  options.server_directives =
      "tambex on;\nlarge_client_header_buffers 64 8k;\n";
  options.locations = "        location = /cookies { return 200 ok; }\n";
  options.upstream_port = 9;
  std::string error;
  auto nginx = NginxInstance::Start(options, &error);
  if (!nginx) return Fail(error);
  auto connection = RawConnection::Connect(nginx->port(), &error);
  if (!connection) return Fail(error);

  RawResponse response;
  std::string first = std::string(kHost) + kApplicationHeaders;
  if (compressed) first += "x-TAMbex: supported\r\n";
  if (!connection->Get("/cookies", first, &response, &error)) {
    return Fail(error);
  }
  std::string lines = std::string(kHost) + kApplicationHeaders;
  if (compressed) {
    DictionaryText dictionary;
    if (!DictionaryText::Parse(response.Value("x-TAMbex-Dictionary"),
                               &dictionary)) {
      return Fail("no dictionary: " + response.Value("x-TAMbex-Dictionary"));
    }
    lines = std::string(kHost) +
            dictionary.EntriesLine(
                {"User-Agent", "Accept", "Referer", "Accept-Language"});
  }
  lines += CookieLines(cookies);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < requests; ++i) {
    if (!connection->Get("/cookies", lines, &response, &error)) {
      return Fail(error);
    }
    if (response.status != 200) {
      return Fail("status " + std::to_string(response.status));
    }
  }
  // Wall time of the requests after the first, as the client sees them.
  const double elapsed_ns = std::chrono::duration<double, std::nano>(
                                std::chrono::steady_clock::now() - start)
                                .count();
  std::printf("requests %d\nns_per_request %.0f\n", requests + 1,
              requests > 0 ? elapsed_ns / requests : 0.0);
  int status = nginx->Stop();
  if (status != 0) return Fail("nginx exited with " + std::to_string(status));
  return 0;
}

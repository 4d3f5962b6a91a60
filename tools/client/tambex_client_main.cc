// tambex-client: fetches paths from one server over one kept-alive
// connection through the plug-in, as a browser's stack would, and prints
// each request as it went on the wire with its size against plain HTTP/1.1,
// and what came back.
//
// Usage: tambex-client [--plugin PATH] [--body] [--tls] [--cacert FILE]
//                      [--insecure] HOST:PORT|https://HOST:PORT PATH...
// --body also prints each answer's body; --tls (or https://) connects
// through TLS, the certificate checked against the system's roots (or
// those of --cacert) and the host's name, unless --insecure.

#include <cstdio>
#include <string>
#include <vector>

#include "http_connection.h"
#include "plugin_loader.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: tambex-client [--plugin PATH] [--body] [--tls] "
               "[--cacert FILE] [--insecure]\n"
               "                     HOST:PORT|https://HOST:PORT PATH...\n");
  return 2;
}

// Walks the head one line at a time and stops at the blank line, where the next CRLF sits at pos
// itself. For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the CRLFs are found at 14, 23 and 25, and pos is
// 25 by then, so two lines are printed. Each line has to end in CRLF, since pos moves on from the
// position found.
void PrintHead(const std::string& head) {
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == pos) break;
    std::printf("  > %s\n", head.substr(pos, end - pos).c_str());
    pos = end + 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin_path = tambex_tools::DefaultPluginPath();
  bool print_body = false;
  tambex_tools::TlsOptions tls;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string arg = argv[i];
    if (arg == "--plugin" && i + 1 < argc) {
      plugin_path = argv[++i];
    } else if (arg == "--body") {
      print_body = true;
    } else if (arg == "--tls") {
      tls.enabled = true;
    } else if (arg == "--insecure") {
      tls.verify = false;
    } else if (arg == "--cacert" && i + 1 < argc) {
      tls.ca_file = argv[++i];
    } else {
      return Usage();
    }
  }
  if (argc - i < 2) return Usage();
  tambex_tools::Endpoint endpoint;
  if (!tambex_tools::Endpoint::Parse(argv[i++], &endpoint)) return Usage();
  tls.enabled |= endpoint.tls.enabled;

  std::string error;
  auto plugin = tambex_tools::PluginLoader::Load(plugin_path, &error);
  if (!plugin) {
    std::fprintf(stderr, "tambex-client: %s\n", error.c_str());
    return 1;
  }
  tambex_tools::HttpConnection connection(plugin->manager(), endpoint.host,
                                          endpoint.port, tls);
  for (; i < argc; ++i) {
    tambex_tools::Request request;
    request.target = argv[i];
    request.headers = {
        {"Host", endpoint.host_header},
        {"User-Agent",
         "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 "
         "(KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36"},
        {"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"},
        {"Accept-Encoding", "identity"},
        {"Accept-Language", "en-GB,en;q=0.9"},
        {"Cookie", "session=4f1c2a9be07d"}};
    std::size_t plain =
        request.target.size() + 15 + request.headers.WireSize() + 2;
    tambex_tools::Exchange exchange;
    if (!connection.Send(request, &exchange, &error)) {
      std::fprintf(stderr, "tambex-client: %s: %s\n", argv[i], error.c_str());
      return 1;
    }
    std::printf("%s: sent %zu bytes (plain %zu)%s%s\n", argv[i],
                exchange.first_wire_head_bytes, plain,
                exchange.reconnected ? ", on a new connection" : "",
                exchange.resent ? ", then again in full:" : "");
    PrintHead(exchange.resent ? exchange.first_wire_head : exchange.wire_head);
    if (exchange.resent) PrintHead(exchange.wire_head);
    std::printf(
        "  < %d, host status %d, %zu bytes of protocol headers taken "
        "out by the plug-in\n",
        exchange.status_code, exchange.host_status,
        exchange.response_protocol_bytes);
    if (print_body) std::printf("%s", exchange.body.c_str());
  }
  return 0;
}

// Loads libtambex.so as the browser's network stack would and plays a short
// exchange with the server library under its default policy: the offer, the
// server's dictionary, a few compressed requests, a server that lost its
// state and asks for a request again, and the resend. Prints every request
// as it goes on the wire, its size against plain HTTP/1.1, what the
// application got, and the status the host gets. Exits 1 when an
// application received a request other than the one sent.
//
// Usage: tambex_demo [path to libtambex.so]

#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cooperating_server.h"
#include "host_stand_in/client_socket.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "net/tambex/i_tambex_manager.h"
#include "net/tambex/tambex_plugin.h"

namespace {

const char* StatusText(int status) {
  switch (status) {
    case 1:
      return "handled";
    case 2:
      return "send the last request again";
    case 3:
      return "null argument";
    case 4:
      return "no connection for the socket";
    default:
      return "unknown";
  }
}

// The reason phrase HTTP gives the status codes the demo's server answers.
const char* ReasonPhrase(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    default:
      return "";
  }
}

void PrintHeaders(const char* indent, const std::string& lines) {
  std::string::size_type pos = 0;
  while (pos < lines.size()) {
    std::string::size_type end = lines.find("\r\n", pos);
    std::printf("%s%s\n", indent, lines.substr(pos, end - pos).c_str());
    pos = end + 2;
  }
}

struct Step {
  const char* what;
  net::HttpRequestHeaders request;
  bool restart_before;
};

}  // namespace

int main(int argc, char** argv) {
  // Keeps the plug-in's log lines, on standard error, in step with ours.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* path = argc > 1 ? argv[1] : TAMBEX_PLUGIN_PATH;
  void* plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  auto create = reinterpret_cast<net::CreateTamBexManagerFunction>(
      dlsym(plugin, net::kCreateTamBexManagerSymbol));
  if (create == nullptr) {
    std::fprintf(stderr, "%s has no %s\n", path,
                 net::kCreateTamBexManagerSymbol);
    return 1;
  }
  std::unique_ptr<net::ITamBexManager> manager(create());
  if (!manager) {
    std::printf("TAMbex is switched off (net.http.tambex); nothing to show.\n");
    return 0;
  }

  const net::HttpRequestHeaders page{
      {"Host", "www.example.com"},
      {"User-Agent",
       "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, "
       "like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36"},
      {"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"},
      {"Accept-Encoding", "gzip, deflate, br"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Cookie", "session=4f2a9c; theme=dark"}};
  net::HttpRequestHeaders image = page;
  image.SetHeader("Accept", "image/avif,image/webp,*/*;q=0.8");
  image.SetHeader("Referer", "https://www.example.com/");
  net::HttpRequestHeaders script = page;
  script.SetHeader("Accept", "*/*");
  script.SetHeader("Referer", "https://www.example.com/");

  const std::vector<Step> steps{
      {"page (offers the protocol)", page, false},
      {"image (new values are sent in full and learnt)", image, false},
      {"second image (all headers known)", image, false},
      {"script", script, false},
      {"page again, to a server that restarted and lost its state", page, true},
      {"the resend (plain HTTP from now on)", page, false},
  };

  net::ClientSocket socket;
  tambex_server::Policy policy = tambex_server::Policy::Default();
  policy.dictionary_id = "D7";
  tambex_test::CooperatingServer server(policy);
  manager->OpenTamBexConnection(&socket);
  std::size_t plain_total = 0, wire_total = 0, altered = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.restart_before) server.Restart();
    net::HttpRequestHeaders wire = step.request;
    manager->CompressRequestHeaders(wire, &socket);
    std::size_t plain = step.request.WireSize();
    std::size_t sent = wire.WireSize();
    plain_total += plain;
    wire_total += sent;
    std::printf("Request %zu: %s\n", i + 1, step.what);
    PrintHeaders("  > ", wire.ToString());
    std::printf(
        "  %zu header bytes on the wire, %zu as plain HTTP/1.1 (%+.0f%%)\n",
        sent, plain,
        plain == 0 ? 0.0
                   : 100.0 * (double(sent) - double(plain)) / double(plain));

    net::HttpRequestHeaders received = server.Receive(wire);
    if (server.last_kind() == tambex_server::RequestKind::kRejected) {
      std::printf(
          "  the server cannot expand it; the application never sees it\n");
    } else {
      // The offer went out with the library's Cache-Control.
      net::HttpRequestHeaders sent = step.request;
      if (server.last_kind() == tambex_server::RequestKind::kOffer) {
        sent.SetHeader("Cache-Control", "no-cache");
      }
      bool same =
          tambex_test::SortedLines(received) == tambex_test::SortedLines(sent);
      if (!same) ++altered;
      std::printf("  the application gets %zu headers, %s\n", received.size(),
                  same ? "as sent" : "NOT as sent");
    }
    net::HttpResponseHeaders response = server.Respond();
    std::printf("  server answers %d %s\n", response.status_code(),
                ReasonPhrase(response.status_code()));
    PrintHeaders("  < ", response.ToString());
    int status = manager->DecompressResponseHeaders(&response, &socket);
    std::printf("  host gets status %d (%s)\n\n", status, StatusText(status));
  }
  std::printf(
      "In all: %zu header bytes on the wire instead of %zu (%.0f%% saved).\n",
      wire_total, plain_total,
      100.0 * (1.0 - double(wire_total) / double(plain_total)));
  std::printf("Requests the server asked for again: %d; altered: %zu\n",
              server.rejected(), altered);

  manager->StopTamBexConnection(&socket);
  manager.reset();
  dlclose(plugin);
  return altered == 0 ? 0 : 1;
}

// Fuzzes the client and the server side together: the plug-in's manager on
// four sockets, each paired with the server library we ship, playing
// arbitrary application requests as a host does (compress, the server side
// decodes and answers, decompress, a resend on status 2) while the server
// side suffers faults. The input is a script, one command a line:
//
//   req N          the application sends on socket N (0 to 3) the request
//                  whose "Name: value" lines follow, up to a line "."; a
//                  line "+Name: value" adds the header even when the name is
//                  there; "*K Name: value" carries the value K times over
//                  (a large value)
//   forget N       socket N's server side loses its state, as after a
//                  restart behind the kept connection
//   sstop N        socket N's operator switches the protocol off
//   newid N        socket N's server side is replaced by one with another
//                  dictionary id, which a synthetic offer has made active
//   offer N        another client offers on socket N's server connection,
//                  as over a hop that shares its connections among clients
//   drop N         socket N's connection is dropped and reopened: a new
//                  engine and a new server side
//
// Unknown lines are skipped. The sockets' servers use different policies
// (the default; every header; a tiny bound; a strict one). Every
// application request must reach the application exactly once, with the
// application's headers (names compared without regard to case, values of
// one name in their order; the offer's Cache-Control and the protocol's own
// headers aside); a request the server side rejects must not reach it and
// its resend must. After every exchange the client's dictionaries are
// checked; at the end the manager is destroyed and nothing may remain.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cooperating_server.h"
#include "fuzz_checks.h"
#include "header_text.h"
#include "host_stand_in/client_socket.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "host_stand_in/platform_control.h"
#include "k_tambex_manager.h"
#include "tambex_connection_impl.h"
#include "tambex_server/server_connection.h"

namespace {

using tambex_harness::ComparableLines;
using tambex_harness::LowerName;
using tambex_harness::RenderHeaders;
using tambex_test::ToServerHeaders;

using tambex_server::RequestKind;

constexpr std::size_t kSockets = 4;
// Bounds that keep one input fast: the bytes of one large value, and the
// attempts of one request (the first, and the resend).
constexpr std::size_t kMaxLargeValue = 20000;
constexpr int kMaxAttempts = 2;

// The request names only the library may write; an application's copy is
// not part of what it is promised to receive.
bool IsProtocolName(const std::string& name) {
  return tambex_server::IsProtocolHeader(name);
}

// The lines "name: value" an application reads, protocol headers left out,
// names lower-cased and in order of name; values of one name keep their
// order, which HTTP gives meaning.
std::vector<std::string> ApplicationView(
    const tambex_server::Headers& headers) {
  tambex_server::Headers application;
  for (const tambex_server::Header& header : headers) {
    if (!IsProtocolName(header.name)) application.push_back(header);
  }
  return ComparableLines(application);
}

std::string Show(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "    " + line + "\n";
  return out;
}

// The four sockets' policies.
std::array<tambex_server::Policy, kSockets> MakePolicies() {
  std::array<tambex_server::Policy, kSockets> policies;
  policies[0] = tambex_server::Policy::Default();
  policies[1] = tambex_server::Policy::All();
  policies[2] = tambex_server::Policy::Default();
  policies[2].max_dictionary_bytes = 300;
  policies[3] = tambex_server::Policy::Default();
  policies[3].churn_limit = 1;
  policies[3].max_value_bytes = 64;
  policies[3].never_id = {"Cookie"};
  return policies;
}

class Session {
 public:
  Session() : policies_(MakePolicies()) {
    for (std::size_t s = 0; s < kSockets; ++s) {
      manager_.OpenTamBexConnection(&sockets_[s]);
      NewServer(s);
    }
  }
  ~Session() {
    for (auto& socket : sockets_) manager_.StopTamBexConnection(&socket);
  }

  void Run(const std::vector<std::string>& lines) {
    std::size_t i = 0;
    while (i < lines.size()) {
      const std::string& line = lines[i++];
      std::string command = line.substr(0, line.find(' '));
      std::size_t socket = SocketOf(line);
      if (command == "req") {
        Exchange(socket, ReadRequest(lines, i));
      } else if (command == "forget") {
        NewServer(socket);
      } else if (command == "sstop") {
        servers_[socket]->Stop();
      } else if (command == "newid") {
        NewServer(socket);
        SyntheticOffer(socket);
      } else if (command == "offer") {
        SyntheticOffer(socket);
      } else if (command == "drop") {
        manager_.StopTamBexConnection(&sockets_[socket]);
        manager_.OpenTamBexConnection(&sockets_[socket]);
        NewServer(socket);
      }
    }
  }

 private:
  static std::size_t SocketOf(const std::string& line) {
    std::string::size_type space = line.find(' ');
    if (space == std::string::npos) return 0;
    return static_cast<std::size_t>(
               std::strtoul(line.c_str() + space + 1, nullptr, 10)) %
           kSockets;
  }

  static net::HttpRequestHeaders ReadRequest(
      const std::vector<std::string>& lines, std::size_t& i) {
    net::HttpRequestHeaders request;
    std::string name, value;
    while (i < lines.size() && lines[i] != ".") {
      std::string line = lines[i++];
      bool append = false;
      std::size_t times = 1;
      if (!line.empty() && line[0] == '+') {
        line.erase(0, 1);
        append = true;
      } else if (!line.empty() && line[0] == '*') {
        char* end = nullptr;
        times = std::strtoul(line.c_str() + 1, &end, 10);
        line.erase(0, static_cast<std::size_t>(end - line.c_str()));
        if (!line.empty() && line[0] == ' ') line.erase(0, 1);
        append = true;
      }
      if (!tambex_fuzz::ParseHeaderLine(line, name, value)) continue;
      if (times > 1 && !value.empty()) {
        times = std::min(times, kMaxLargeValue / value.size() + 1);
        std::string large;
        for (std::size_t t = 0; t < times; ++t) large += value;
        value.swap(large);
      }
      if (append) {
        request.AppendHeader(name, value);
      } else {
        request.SetHeader(name, value);
      }
    }
    if (i < lines.size()) ++i;
    return request;
  }

  net::TamBexConnectionImpl* Engine(std::size_t socket) {
    return static_cast<net::TamBexConnectionImpl*>(
        manager_.FindConnection(&sockets_[socket]));
  }

  // A fresh server side for the socket, with a dictionary id of its own.
  void NewServer(std::size_t socket) {
    tambex_server::Policy& policy = policies_[socket];
    policy.dictionary_id = "D" + std::to_string(++generation_);
    servers_[socket] =
        std::make_unique<tambex_server::ServerConnection>(policy, generation_);
  }

  // Hands the socket's server side an offer the client never sent (which
  // makes it active, or gives it a fresh state), and lets it give ids the
  // client never learns.
  void SyntheticOffer(std::size_t socket) {
    tambex_server::Headers offer{{"Host", "synthetic.example"},
                                 {"Accept", "*/*"},
                                 {"x-TAMbex", "supported"},
                                 {"Cache-Control", "no-cache"}};
    servers_[socket]->DecodeRequest(offer);
    tambex_server::Header answer;
    servers_[socket]->EncodeResponse(answer);
  }

  // One application request, as a host sends it: again, in full, when the
  // host gets status 2.
  void Exchange(std::size_t socket, const net::HttpRequestHeaders& request) {
    int delivered = 0;
    int status = 2;
    std::string trace;
    for (int attempt = 0; attempt < kMaxAttempts && status == 2; ++attempt) {
      net::TamBexConnectionImpl* engine = Engine(socket);
      bool offer = engine != nullptr && engine->state() == TAMBex::INIT;
      net::HttpRequestHeaders wire = request;
      manager_.CompressRequestHeaders(wire, &sockets_[socket]);
      trace += "  wire:\n" + wire.ToString();

      tambex_server::ServerConnection& server = *servers_[socket];
      tambex_server::Headers received = ToServerHeaders(wire);
      RequestKind kind = server.DecodeRequest(received);
      trace += std::string("  server: ") +
               tambex_server::RequestKindName(kind) + "\n";
      net::HttpResponseHeaders response(200, {{"Content-Type", "text/html"}});
      tambex_server::Header answer;
      if (kind == RequestKind::kRejected) {
        if (RenderHeaders(received) != RenderHeaders(ToServerHeaders(wire))) {
          Fail(socket, "a rejected request was rewritten", trace);
        }
        tambex_server::Header stop =
            tambex_server::ServerConnection::RejectionHeader();
        if (!server.EncodeResponse(answer) || answer.name != stop.name ||
            answer.value != stop.value) {
          Fail(socket, "a rejection's answer is not the rejection header",
               trace);
        }
        response = net::HttpResponseHeaders(400, {{stop.name, stop.value}});
      } else {
        ++delivered;
        CheckDelivered(socket, request, received, offer, trace);
        if (server.EncodeResponse(answer)) {
          response.AddHeader(answer.name, answer.value);
        }
      }
      std::size_t bound = policies_[socket].max_dictionary_bytes;
      if (bound != 0 && server.dictionary_bytes() > bound) {
        Fail(socket, "the server side holds more than its bound", trace);
      }
      trace += "  response:\n" + response.ToString();
      status = manager_.DecompressResponseHeaders(&response, &sockets_[socket]);
      trace += "  status " + std::to_string(status) + "\n";
      if (status != 1 && status != 2) Fail(socket, "status not 1 or 2", trace);
      CheckEngines();
    }
    if (status != 1) Fail(socket, "still asked to resend", trace);
    bool own_entries = request.HasHeader("x-TAMbex-Entries");
    if (delivered > 1 || (delivered == 0 && !own_entries)) {
      Fail(socket,
           "the application got the request " + std::to_string(delivered) +
               " times",
           trace);
    }
  }

  void CheckDelivered(std::size_t socket, const net::HttpRequestHeaders& sent,
                      const tambex_server::Headers& received, bool offer,
                      const std::string& trace) {
    tambex_server::Headers expected = ToServerHeaders(sent);
    if (offer) {
      // The offer carries the library's Cache-Control, not the
      // application's.
      expected.erase(std::remove_if(expected.begin(), expected.end(),
                                    [](const tambex_server::Header& h) {
                                      return LowerName(h.name) ==
                                             "cache-control";
                                    }),
                     expected.end());
      expected.push_back({"Cache-Control", "no-cache"});
    }
    std::vector<std::string> want = ApplicationView(expected);
    std::vector<std::string> got = ApplicationView(received);
    if (want != got) {
      Fail(socket,
           "the application got another request\n  want\n" + Show(want) +
               "  got\n" + Show(got),
           trace);
    }
  }

  void CheckEngines() {
    std::vector<const net::TamBexConnectionImpl*> engines;
    for (std::size_t s = 0; s < kSockets; ++s) {
      if (auto* engine = Engine(s)) engines.push_back(engine);
    }
    tambex_fuzz::CheckEngines(*manager_.shared_dictionary(), engines);
  }

  [[noreturn]] static void Fail(std::size_t socket, const std::string& what,
                                const std::string& trace) {
    tambex_fuzz::Fail("socket " + std::to_string(socket) + ": " + what + "\n" +
                      trace);
  }

  net::KTamBexManager manager_;
  std::array<net::ClientSocket, kSockets> sockets_;
  std::array<tambex_server::Policy, kSockets> policies_;
  std::array<std::unique_ptr<tambex_server::ServerConnection>, kSockets>
      servers_;
  uint64_t generation_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::size_t before = host_stand_in::LiveRefCountedObjects();
  {
    Session session;
    session.Run(tambex_fuzz::SplitLines(data, size));
  }
  if (host_stand_in::LiveRefCountedObjects() != before) {
    tambex_fuzz::Fail("shared dictionary outlived its manager");
  }
  return 0;
}

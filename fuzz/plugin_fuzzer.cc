// Fuzzes the whole plug-in: an arbitrary sequence of host calls over four
// sockets, with arbitrary request headers and arbitrary server answers,
// through the manager. The input is a script, one command a line:
//
//   open N | stop N          open or stop socket N (0 to 3)
//   req N                    compress the request whose "Name: value" lines
//                            follow, up to a line "."; a line "+Name: value"
//                            adds the header even when the name is there
//   resp N STATUS            hand the host the response whose lines follow,
//                            up to a line "."
//   serve N                  the server library answers socket N's last
//                            request (each socket has its own server side,
//                            new when the socket is opened again)
//   null N                   hand the host a null response
//
// Unknown lines are skipped. After every call the dictionaries, the engines,
// the request records and the call's output are checked; a request repeated
// on a cooperating socket must use the ids its server just gave; at the end
// the manager is destroyed and nothing may remain.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cooperating_server.h"
#include "fuzz_checks.h"
#include "host_stand_in/client_socket.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "host_stand_in/platform_control.h"
#include "k_tambex_manager.h"
#include "tambex_connection_impl.h"
#include "tambex_shared_dictionary.h"

namespace {

constexpr std::size_t kSockets = 4;

class Session {
 public:
  Session() {
    for (auto& server : servers_) {
      server = std::make_unique<tambex_test::CooperatingServer>();
    }
  }

  void Run(const std::vector<std::string>& lines) {
    std::size_t i = 0;
    while (i < lines.size()) {
      const std::string& line = lines[i++];
      std::string command = line.substr(0, line.find(' '));
      std::size_t socket = SocketOf(line);
      if (command != "req" && command != "serve") repeats_[socket].Reset();
      if (command == "open") {
        if (manager_.FindConnection(&sockets_[socket]) == nullptr) {
          servers_[socket] = std::make_unique<tambex_test::CooperatingServer>();
          unanswered_rejection_[socket] = false;
          cooperative_[socket] = true;
        }
        manager_.OpenTamBexConnection(&sockets_[socket]);
      } else if (command == "stop") {
        manager_.StopTamBexConnection(&sockets_[socket]);
      } else if (command == "req") {
        Request(socket, ReadBlock(lines, i));
      } else if (command == "resp") {
        net::HttpResponseHeaders response(StatusOf(line));
        std::string name, value;
        for (const std::string& header : ReadBlock(lines, i)) {
          if (tambex_fuzz::ParseHeaderLine(header, name, value)) {
            response.AddHeader(name, value);
          }
        }
        cooperative_[socket] = false;
        Respond(socket, response);
      } else if (command == "serve") {
        const auto& ids = servers_[socket]->ids();
        int first_new_id = ids.empty() ? 0 : ids.rbegin()->first + 1;
        net::HttpResponseHeaders response = servers_[socket]->Respond();
        Respond(socket, response);
        net::TamBexConnectionImpl* engine = Engine(socket);
        if (cooperative_[socket] && engine != nullptr) {
          repeats_[socket].Served(ids, first_new_id, engine->state());
        } else {
          repeats_[socket].Reset();
        }
      } else if (command == "null") {
        if (manager_.DecompressResponseHeaders(nullptr, &sockets_[socket]) !=
            3) {
          tambex_fuzz::Fail("null response not refused");
        }
      } else {
        continue;
      }
      Check();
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
  static int StatusOf(const std::string& line) {
    std::string::size_type space = line.rfind(' ');
    if (space == std::string::npos) return 200;
    return static_cast<int>(std::strtol(line.c_str() + space + 1, nullptr, 10));
  }
  static std::vector<std::string> ReadBlock(
      const std::vector<std::string>& lines, std::size_t& i) {
    std::vector<std::string> block;
    while (i < lines.size() && lines[i] != ".") block.push_back(lines[i++]);
    if (i < lines.size()) ++i;
    return block;
  }
  net::TamBexConnectionImpl* Engine(std::size_t socket) {
    return static_cast<net::TamBexConnectionImpl*>(
        manager_.FindConnection(&sockets_[socket]));
  }

  void Request(std::size_t socket, const std::vector<std::string>& block) {
    net::HttpRequestHeaders original;
    std::string name, value;
    for (const std::string& header : block) {
      bool append = !header.empty() && header[0] == '+';
      if (!tambex_fuzz::ParseHeaderLine(append ? header.substr(1) : header,
                                        name, value)) {
        continue;
      }
      if (append) {
        original.AppendHeader(name, value);
      } else {
        original.SetHeader(name, value);
      }
    }
    net::TamBexConnectionImpl* engine = Engine(socket);
    TAMBex::State before =
        engine != nullptr ? engine->state() : TAMBex::UNSUPPORTED;
    bool offer = engine != nullptr && before == TAMBex::INIT;
    tambex_fuzz::RequestOracle oracle(engine);
    net::HttpRequestHeaders wire = original;
    manager_.CompressRequestHeaders(wire, &sockets_[socket]);
    oracle.Check(original, wire);
    if (engine != nullptr) {
      tambex_fuzz::CheckRequestRecords(*engine, offer);
      if (cooperative_[socket]) {
        repeats_[socket].Sent(original, wire, before, engine->state());
      } else {
        repeats_[socket].Reset();
      }
    }
    net::HttpRequestHeaders understood = servers_[socket]->Receive(wire);
    if (!cooperative_[socket]) return;
    if (servers_[socket]->last_kind() ==
        tambex_server::RequestKind::kRejected) {
      // Only the application's own entries or stop header, which the
      // library passes as it came, can make a server that gave every answer
      // refuse a request; then every request until the refusal is answered.
      bool explained =
          unanswered_rejection_[socket] ||
          original.HasHeader(net::TamBexConnectionImpl::kTamBexEntries) ||
          original.HasHeader(net::TamBexConnectionImpl::kTamBexStop);
      unanswered_rejection_[socket] = true;
      if (!explained) {
        tambex_fuzz::Fail("the server side rejected a cooperating request:\n" +
                          wire.ToString());
      }
      return;
    }
    CheckServerView(original, understood, offer);
  }

  // A server that gave every answer itself reads the application's request:
  // what the client learnt means what the server received.
  void CheckServerView(net::HttpRequestHeaders expected,
                       const net::HttpRequestHeaders& understood, bool offer) {
    expected.RemoveHeader(net::TamBexConnectionImpl::kTamBex);
    expected.RemoveHeader(net::TamBexConnectionImpl::kTamBexEntries);
    expected.RemoveHeader(net::TamBexConnectionImpl::kTamBexStop);
    expected.RemoveHeader(net::TamBexConnectionImpl::kTamBexDictionary);
    if (offer) {
      expected.SetHeader(net::TamBexConnectionImpl::kTamBexCacheControl,
                         "no-cache");
    }
    std::vector<std::string> want = tambex_fuzz::NormalizedLines(expected);
    std::vector<std::string> got = tambex_fuzz::NormalizedLines(understood);
    if (want != got) {
      std::string message = "the cooperating server read another request\n";
      for (const auto& line : want) message += "  want " + line + "\n";
      for (const auto& line : got) message += "  got  " + line + "\n";
      tambex_fuzz::Fail(message);
    }
  }

  void Respond(std::size_t socket, net::HttpResponseHeaders& response) {
    unanswered_rejection_[socket] = false;
    net::TamBexConnectionImpl* engine = Engine(socket);
    bool parsed = engine != nullptr && engine->HasProtocolObjects();
    const net::HttpResponseHeaders before = response;
    int status =
        manager_.DecompressResponseHeaders(&response, &sockets_[socket]);
    if (engine == nullptr) {
      if (status != 4) tambex_fuzz::Fail("status for no engine is not 4");
      return;
    }
    if (parsed) {
      tambex_fuzz::CheckResponseHandled(response);
    } else {
      tambex_fuzz::CheckPassedThrough(before, response);
    }
    bool stopped = engine->state() == TAMBex::STOPPED;
    if (status != 1 && status != 2) tambex_fuzz::Fail("status not 1 or 2");
    if (status == 2 && !stopped) tambex_fuzz::Fail("resend outside STOPPED");
  }

  void Check() {
    std::vector<const net::TamBexConnectionImpl*> engines;
    for (std::size_t s = 0; s < kSockets; ++s) {
      if (auto* engine = Engine(s)) engines.push_back(engine);
    }
    tambex_fuzz::CheckEngines(*manager_.shared_dictionary(), engines);
  }

  net::KTamBexManager manager_;
  std::array<net::ClientSocket, kSockets> sockets_;
  std::array<std::unique_ptr<tambex_test::CooperatingServer>, kSockets>
      servers_;
  // Whether every answer on the socket came from its cooperating server.
  std::array<bool, kSockets> cooperative_{};
  // Whether the socket's server side refused a request whose answer the
  // client has not had yet.
  std::array<bool, kSockets> unanswered_rejection_{};
  std::array<tambex_fuzz::RepeatCheck, kSockets> repeats_;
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

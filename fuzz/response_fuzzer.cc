// Fuzzes the response side: an arbitrary status code and arbitrary header
// lines, "x-TAMbex-Dictionary" and "x-TAMbex-Stop" among them (repeated, in
// any letter case), fed to a connection in each state. The input is
//
//   STATE STATUS        first line: state 0 to 3, then the status code
//   Name: value         the response's header lines, in order
//
// The connection is brought to its state through its own steps; it holds
// learnt entries, a dictionary id and a request with compressed and pending
// headers. After the response, the dictionaries and the engine are checked,
// and one more request must come out as the application made it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "host_stand_in/platform_control.h"
#include "tambex_connection_impl.h"
#include "tambex_shared_dictionary.h"

namespace {

const net::HttpRequestHeaders kRequest{
    {"Header-A", "P"}, {"Header-B", "Q"},       {"Header-C", "R"},
    {"Cookie", "c"},   {"Content-Length", "5"}, {"Cache-Control", "max-age=0"}};

void Bring(net::TamBexConnectionImpl& engine, int state) {
  net::HttpRequestHeaders offer = kRequest;
  engine.CompressRequestHeaders(offer);
  if (state == TAMBex::INIT) return;
  net::HttpResponseHeaders answer(
      200, {{"x-TAMbex-Dictionary", state == TAMBex::UNSUPPORTED
                                        ? "bad=entry=x, D7"
                                        : "1=Header-A, 2=Header-B, D7"}});
  engine.ParseResponseHeaders(&answer);
  if (state == TAMBex::UNSUPPORTED) return;
  net::HttpRequestHeaders next = kRequest;  // A and B go out as ids
  engine.CompressRequestHeaders(next);
  if (state == TAMBex::INITIALIZED) return;
  net::HttpResponseHeaders conflict(
      200, {{"x-TAMbex-Dictionary", "3=Header-C, 4=header-a, D7"}});
  engine.ParseResponseHeaders(&conflict);  // STOPPED, client stop due
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> lines = tambex_fuzz::SplitLines(data, size);
  int state = std::atoi(lines[0].c_str()) & 3;
  std::string::size_type space = lines[0].find(' ');
  int status = space == std::string::npos
                   ? 200
                   : static_cast<int>(
                         std::strtol(lines[0].c_str() + space, nullptr, 10));
  net::HttpResponseHeaders response(status);
  std::string name, value;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (tambex_fuzz::ParseHeaderLine(lines[i], name, value)) {
      response.AddHeader(name, value);
    }
  }

  std::size_t before = host_stand_in::LiveRefCountedObjects();
  {
    scoped_refptr<net::TamBexSharedDictionary> shared(
        new net::TamBexSharedDictionary());
    auto engine = std::make_unique<net::TamBexConnectionImpl>(shared);
    Bring(*engine, state);
    if (engine->state() != state) tambex_fuzz::Fail("could not reach state");

    bool parsed = engine->HasProtocolObjects();
    const net::HttpResponseHeaders before = response;
    engine->ParseResponseHeaders(&response);
    if (parsed) {
      tambex_fuzz::CheckResponseHandled(response);
    } else {
      tambex_fuzz::CheckPassedThrough(before, response);
    }
    tambex_fuzz::CheckEngines(*shared, {engine.get()});

    tambex_fuzz::RequestOracle oracle(engine.get());
    bool offer = engine->state() == TAMBex::INIT;
    net::HttpRequestHeaders wire = kRequest;
    engine->CompressRequestHeaders(wire);
    oracle.Check(kRequest, wire);
    tambex_fuzz::CheckRequestRecords(*engine, offer);
    tambex_fuzz::CheckEngines(*shared, {engine.get()});
  }
  if (host_stand_in::LiveRefCountedObjects() != before) {
    tambex_fuzz::Fail("shared dictionary outlived its holders");
  }
  return 0;
}

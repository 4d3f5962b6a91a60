// A byte-exact record of what the plug-in does: every host call it makes,
// with its arguments, in order, and every request and response as it leaves
// the plug-in, on the corpus (under both server policies), on the page load,
// and on a fixed pseudo-random script of hostile and faulty answers. Two
// builds whose records are equal send the same bytes and make the same host
// calls; scripts/bench.sh --fingerprint prints the record's digest.
//
// Usage: tambex_fingerprint [--corpus DIR]   (else TAMBEX_CORPUS; without
// a corpus only the page load and the script are recorded, and the first
// line says so)
//
// The host's header functions are interposed here: each call is logged and
// then passed on to the host library.

#include <dlfcn.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus.h"
#include "host_stand_in/client_socket.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "k_tambex_manager.h"
#include "net/tambex/http_header_functions.h"
#include "page_load.h"

namespace {

// Shared by the interposed functions and by Compress and Decompress, so host calls land between
// the line that opens an exchange and the one that gives its result. Text logged outside those two
// waits here for the next Flush.
std::string g_log;

// The host library's own definition of a function interposed below.
template <typename Function>
Function Real(const char* symbol) {
  // RTLD_NEXT starts the search after this executable. A default lookup could find the interposed
  // function itself, which would then call itself without end. It also means that the host's
  // functions must come from a shared library.
  void* found = dlsym(RTLD_NEXT, symbol);
  if (found == nullptr) {
    std::fprintf(stderr, "tambex_fingerprint: host symbol %s not found\n",
                 symbol);
    std::exit(2);
  }
  // The cast is unchecked. A mangled name carries the parameter types but not the return type of
  // such a function, so a wrong return type in `Function` would go unnoticed.
  return reinterpret_cast<Function>(found);
}

}  // namespace

namespace net {

// This and the functions below have the host's own names and signatures, so that the plug-in's
// calls reach them first. When a signature changes, the mangled string has to change with it, or
// the lookup fails and the process exits with 2.
void SetHttpRequestHeader(HttpRequestHeaders& headers, const std::string& name,
                          const std::string& value) {
  // Looked up on the first call and kept, so later calls pay only for the log and the jump.
  static auto real = Real<void (*)(HttpRequestHeaders&, const std::string&,
                                   const std::string&)>(
      "_ZN3net20SetHttpRequestHeaderERNS_18HttpRequestHeadersERKNSt7__"
      "cxx1112basic_stringIcSt11char_traitsIcESaIcEEES9_");
  g_log += "set " + name + ": " + value + "\n";
  real(headers, name, value);
}

void RemoveHttpRequestHeader(HttpRequestHeaders& headers,
                             const std::string& name) {
  static auto real = Real<void (*)(HttpRequestHeaders&, const std::string&)>(
      "_ZN3net23RemoveHttpRequestHeaderERNS_18HttpRequestHeadersERKNSt7__"
      "cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
  g_log += "remove " + name + "\n";
  real(headers, name);
}

// The cursor is left out of the log on purpose: it is an address, which can differ between two
// runs that behave the same.
bool GetFirstHttpRequestHeader(HttpRequestHeaders& headers, void*& cursor) {
  static auto real = Real<bool (*)(HttpRequestHeaders&, void*&)>(
      "_ZN3net25GetFirstHttpRequestHeaderERNS_18HttpRequestHeadersERPv");
  g_log += "first\n";
  return real(headers, cursor);
}

bool GetNextHttpRequestHeader(void*& cursor) {
  static auto real =
      Real<bool (*)(void*&)>("_ZN3net24GetNextHttpRequestHeaderERPv");
  g_log += "next\n";
  return real(cursor);
}

// The symbol carries a cxx11 tag because std::string appears only in the return type here.
// GetHttpResponseHeaderValue needs no tag, since its parameters already name the string type.
const std::string& GetHttpRequestHeaderName(void* cursor) {
  static auto real = Real<const std::string& (*)(void*)>(
      "_ZN3net24GetHttpRequestHeaderNameB5cxx11EPv");
  g_log += "name\n";
  return real(cursor);
}

const std::string& GetHttpRequestHeaderValue(void* cursor) {
  static auto real = Real<const std::string& (*)(void*)>(
      "_ZN3net25GetHttpRequestHeaderValueB5cxx11EPv");
  g_log += "value\n";
  return real(cursor);
}

// Calls the host before logging, unlike its neighbours, because the answer is part of the logged
// line.
bool HasHttpResponseHeader(const HttpResponseHeaders* headers,
                           const std::string& name) {
  static auto real =
      Real<bool (*)(const HttpResponseHeaders*, const std::string&)>(
          "_ZN3net21HasHttpResponseHeaderEPKNS_19HttpResponseHeadersERKNSt7__"
          "cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
  const bool has = real(headers, name);
  g_log += "has " + name + (has ? " yes\n" : " no\n");
  return has;
}

// Only the name is logged, not the value returned.
std::string GetHttpResponseHeaderValue(const HttpResponseHeaders* headers,
                                       const std::string& name) {
  static auto real =
      Real<std::string (*)(const HttpResponseHeaders*, const std::string&)>(
          "_ZN3net26GetHttpResponseHeaderValueEPKNS_19HttpResponseHeadersERKN"
          "St7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
  g_log += "get " + name + "\n";
  return real(headers, name);
}

void RemoveHttpResponseHeader(HttpResponseHeaders* headers,
                              const std::string& name) {
  static auto real = Real<void (*)(HttpResponseHeaders*, const std::string&)>(
      "_ZN3net24RemoveHttpResponseHeaderEPNS_19HttpResponseHeadersERKNSt7_"
      "_cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
  g_log += "remove-response " + name + "\n";
  real(headers, name);
}

int GetHttpResponseCode(const HttpResponseHeaders* headers) {
  static auto real = Real<int (*)(const HttpResponseHeaders*)>(
      "_ZN3net19GetHttpResponseCodeEPKNS_19HttpResponseHeadersE");
  g_log += "code\n";
  return real(headers);
}

}  // namespace net

namespace {

// Uses the same stdout stream as the printf calls for titles and stops, so the two kinds of output
// keep their order. Writing by length also keeps any null byte in a header value.
void Flush() {
  std::fwrite(g_log.data(), 1, g_log.size(), stdout);
  g_log.clear();
}

// Works on a copy, which lets RecordScript send the same request again after status 2.
void Compress(net::KTamBexManager& manager, const net::HttpRequestHeaders& in,
              net::ClientSocket* socket) {
  net::HttpRequestHeaders wire = in;
  g_log += "> request\n";
  manager.CompressRequestHeaders(wire, socket);
  g_log += "= " + wire.ToString();
  Flush();
}

int Decompress(net::KTamBexManager& manager, const net::HttpResponseHeaders& in,
               net::ClientSocket* socket) {
  net::HttpResponseHeaders response = in;
  g_log += "< response\n";
  const int status = manager.DecompressResponseHeaders(&response, socket);
  g_log += "= status " + std::to_string(status) + "\n" + response.ToString();
  Flush();
  return status;
}

void RecordSteps(const char* section,
                 const std::vector<tambex_bench::Step>& steps,
                 std::size_t connections) {
  std::printf("# %s\n", section);
  net::KTamBexManager manager;
  std::vector<net::ClientSocket> sockets(connections);
  std::vector<bool> open(connections, false);
  for (const tambex_bench::Step& step : steps) {
    net::ClientSocket* socket = &sockets[step.connection];
    if (!open[step.connection]) {
      manager.OpenTamBexConnection(socket);
      open[step.connection] = true;
    }
    Compress(manager, *step.request, socket);
    // The status is ignored: where the recording sent a request again, that resend is already the
    // next step in the list.
    Decompress(manager, step.response, socket);
  }
}

void RecordConversation(const char* section,
                        const tambex_bench::Conversation& conversation) {
  std::printf("# %s\n", section);
  net::KTamBexManager manager;
  net::ClientSocket socket;
  manager.OpenTamBexConnection(&socket);
  // The two lists run in parallel, with responses[i] answering requests[i], so there must be at
  // least as many responses as requests.
  for (std::size_t i = 0; i < conversation.requests.size(); ++i) {
    Compress(manager, conversation.requests[i], &socket);
    Decompress(manager, conversation.responses[i], &socket);
  }
}

// A fixed sequence of numbers, the same on every platform.
class Script {
 public:
  // A linear congruential generator that relies on unsigned overflow wrapping at 64 bits. The low
  // bits of such a generator repeat quickly, so the shift drops them and keeps the top 31; results
  // stay below 2^31.
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }
  // n must not be zero. Each call uses up one number, even when n is 1.
  uint32_t Below(uint32_t n) { return Next() % n; }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

 private:
  uint64_t state_ = 18;
};

std::string ChangeCase(std::string name, Script& script) {
  for (char& c : name) {
    if (std::isalpha(static_cast<unsigned char>(c)) && script.OneIn(3)) {
      // Flipping bit 0x20 swaps the case of an ASCII letter: 'A' is 0x41 and becomes 0x61, 'a'.
      // Other characters are passed over without drawing a number.
      c = static_cast<char>(c ^ 0x20);
    }
  }
  return name;
}

// Requests of the page with changed, repeated and protocol headers, and
// answers with entries for them, duplicate and negative ids, other
// dictionary ids, version markers, malformed pieces, stops and 400s, on a
// few connections that are stopped and opened again now and then.
void RecordScript() {
  // All choices draw from one Script, so adding, removing or moving a draw changes the steps after
  // it, and records from before and after such an edit can't be compared.
  std::printf("# script\n");
  const auto& page = tambex_bench::PageRequests();
  Script script;
  constexpr std::size_t kConnections = 4;
  net::KTamBexManager manager;
  net::ClientSocket sockets[kConnections];
  for (auto& socket : sockets) manager.OpenTamBexConnection(&socket);
  for (int step = 0; step < 6000; ++step) {
    const std::size_t c = script.Below(kConnections);
    net::ClientSocket* socket = &sockets[c];
    // About one step in twelve restarts its connection on the same socket, so state left over from
    // before the stop would show in the record.
    if (script.OneIn(12)) {
      std::printf("stop %zu\n", c);
      manager.StopTamBexConnection(socket);
      manager.OpenTamBexConnection(socket);
    }
    net::HttpRequestHeaders request = page[script.Below(page.size())];
    std::vector<std::string> names;
    // Copied before the request is altered, so the answer below names the page's own headers and
    // the references into this list survive changes to the request. Every page request needs at
    // least one header, or Below would divide by zero.
    for (const auto& header : request.headers()) names.push_back(header.name);
    if (script.OneIn(4)) {
      const std::string& name = names[script.Below(names.size())];
      // Just three values, so that a changed header often comes back with a value it has had
      // before.
      request.SetHeader(name, "changed-" + std::to_string(script.Below(3)));
    }
    if (script.OneIn(10)) {
      const std::string& name = names[script.Below(names.size())];
      // Appended beside the original in possibly different case, half the time with the same value
      // and half the time with another one.
      request.AppendHeader(
          ChangeCase(name, script),
          script.OneIn(2) ? *request.FindValue(name) : "other");
    }
    if (script.OneIn(20)) request.SetHeader("x-tambex-entries", "1, D7");
    if (script.OneIn(20)) request.SetHeader("Content-Length", "5");
    if (script.OneIn(30)) request.SetHeader("X-Long", std::string(20000, 'l'));
    Compress(manager, request, socket);

    net::HttpResponseHeaders response(script.OneIn(6) ? 400 : 200);
    response.AddHeader("Content-Type", "text/html");
    if (script.Below(10) < 6) {
      std::string dictionary;
      for (const std::string& name : names) {
        if (!script.OneIn(2)) continue;
        // Three of the 40 kinds give a bad id: a negative one, one that is no number, and one too
        // large for 32 bits. The rest draw 0 to 29 independently, so two headers can be given the
        // same id.
        const uint32_t kind = script.Below(40);
        std::string id = kind == 0   ? "-3"
                         : kind == 1 ? "x"
                         : kind == 2 ? "99999999999"
                                     : std::to_string(script.Below(30));
        // Each entry ends in a comma and a space, ready for the dictionary id that follows. A
        // finished value can read `7=Host, 12 = cookie, D7, ver_1`.
        dictionary += id + (script.OneIn(10) ? " = " : "=") +
                      ChangeCase(name, script) + ", ";
      }
      if (script.OneIn(80)) dictionary += "12=a=b, ";
      // One draw settles the id: 1 in 60 gives D8, 1 in 60 leaves it out, so that the value ends
      // in a bare comma or is empty, and the other 58 give D7.
      const uint32_t id = script.Below(60);
      dictionary += id == 0 ? "D8" : id == 1 ? "" : "D7";
      if (script.OneIn(3)) dictionary += ", ver_1";
      if (script.OneIn(30)) dictionary += ", ";
      response.AddHeader("x-TAMbex-Dictionary", dictionary);
    }
    if (script.OneIn(40)) {
      response.AddHeader("x-TAMbex-Stop", script.OneIn(2) ? " 0 " : "1");
    }
    // The resend goes out with the same altered request and gets a plain 200. Its own status is
    // not looked at, so a step has at most one resend.
    if (Decompress(manager, response, socket) == 2) {
      Compress(manager, request, socket);
      Decompress(manager, net::HttpResponseHeaders(200), socket);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = tambex_bench::CorpusFolder(argc, argv);
  tambex_bench::Corpus corpus;
  std::string error;
  if (folder.empty()) {
    // Goes to stdout and so into the record: a run without a corpus can't be mistaken for one with
    // it.
    std::printf("# no corpus (pass --corpus DIR or set TAMBEX_CORPUS)\n");
  } else if (!tambex_bench::ReadCorpus(folder, &corpus, &error)) {
    std::fprintf(stderr,
                 "tambex_fingerprint: corpus missing or unreadable: %s\n",
                 error.c_str());
    return 2;
  } else {
    // RecordCorpus runs before RecordSteps prints its title, and the interposed functions log
    // during it too. Those lines come out under the title, ahead of the first request.
    RecordSteps(
        "corpus, Policy::All()",
        tambex_bench::RecordCorpus(
            corpus, tambex_bench::CorpusPolicy(tambex_server::Policy::All())),
        corpus.connections);
    RecordSteps("corpus, Policy::Default()",
                tambex_bench::RecordCorpus(
                    corpus, tambex_bench::CorpusPolicy(
                                tambex_server::Policy::Default())),
                corpus.connections);
  }
  const auto& page = tambex_bench::PageRequests();
  RecordConversation("page load twice", tambex_bench::Record(page, 2));
  RecordConversation("page load, ids from the first answer",
                     tambex_bench::Record(page, 1, 1));
  RecordConversation("page load, no ids", tambex_bench::Record(page, 1, 0));
  RecordScript();
  return 0;
}

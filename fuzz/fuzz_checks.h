// Invariant checks shared by the fuzz targets. Every check aborts the
// process with a message on a breach, which libFuzzer reports as a crash.

#ifndef FUZZ_FUZZ_CHECKS_H_
#define FUZZ_FUZZ_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "tambex_connection_impl.h"

namespace tambex_fuzz {

[[noreturn]] void Fail(const std::string& what);

// Reference counts match the pairs of `engines`, which must be every engine
// over `shared`; no table or id map is empty; an UNSUPPORTED engine holds no
// parser, compressor, entries, dictionary id or request records.
void CheckEngines(const net::TamBexSharedDictionary& shared,
                  const std::vector<const net::TamBexConnectionImpl*>& engines);

// Neither protocol header is left in a response that a parser handled.
void CheckResponseHandled(const net::HttpResponseHeaders& response);

// What one request must look like on the wire, given what its engine knew
// before compressing it.
class RequestOracle {
 public:
  // `engine` may be null (no engine for the socket).
  explicit RequestOracle(const net::TamBexConnectionImpl* engine);

  // `wire` is `original` after compression. The server, expanding the ids
  // with what the connection learnt, must see the application's request
  // (less the protocol headers the library writes itself); only learnt ids
  // are listed; nothing the library writes can end a header line.
  void Check(const net::HttpRequestHeaders& original,
             const net::HttpRequestHeaders& wire) const;

 private:
  bool has_engine_ = false;
  TAMBex::State state_ = TAMBex::INIT;
  bool send_stop_ = false;
  std::string dictionary_id_;
  // Lower-cased name -> id -> value, as the connection knew them.
  std::map<std::string, std::map<int32_t, std::string>> ids_;
};

// The request's lines "name: value", names lower-cased, sorted: equal for
// requests that a server reads alike.
std::vector<std::string> NormalizedLines(const net::HttpRequestHeaders& headers);

// Splits fuzz input into lines at '\n'.
std::vector<std::string> SplitLines(const uint8_t* data, std::size_t size);

// Reads "Name: value" (or "Name:value"); false for a line without a colon.
bool ParseHeaderLine(const std::string& line, std::string& name,
                     std::string& value);

}  // namespace tambex_fuzz

#endif  // FUZZ_FUZZ_CHECKS_H_

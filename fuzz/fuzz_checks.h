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
// over `shared`; every connection's pairs stay within its bound, in a
// consistent order of use; no table or id map is empty; no name that
// IsPassedBy() holds is learnt; an UNSUPPORTED engine holds no parser,
// compressor, entries, dictionary id or request records.
void CheckEngines(const net::TamBexSharedDictionary& shared,
                  const std::vector<const net::TamBexConnectionImpl*>& engines);

// Neither protocol header is left in a response that a parser handled.
void CheckResponseHandled(const net::HttpResponseHeaders& response);

// An engine without a parser passes a response through: `after`, the
// response once handled, is `before`.
void CheckPassedThrough(const net::HttpResponseHeaders& before,
                        const net::HttpResponseHeaders& after);

// True for the names the library passes by in every state, in any letter
// case: its own request headers and the headers that frame the message or
// manage the connection.
bool IsPassedBy(const std::string& name);

// After a request was compressed: no name IsPassedBy() holds is recorded as
// pending or compressed, and after an offer (`offer`) Cache-Control is not
// pending either.
void CheckRequestRecords(const net::TamBexConnectionImpl& engine, bool offer);

// One socket's check that the library compresses at all: once a cooperating
// server has given an id to every header that a request sent in full, the
// same request sent again goes out with those headers as ids (as long as
// their pairs fit the connection's bound together).
class RepeatCheck {
 public:
  using ServerIds = std::map<int, std::pair<std::string, std::string>>;

  // A request left the socket's engine: `original` as the application made
  // it, `wire` as it went, `before` and `after` the engine's states around
  // the call. Fails when it is the repeat described above and a header that
  // must go as an id went in full.
  void Sent(const net::HttpRequestHeaders& original,
            const net::HttpRequestHeaders& wire, TAMBex::State before,
            TAMBex::State after);

  // The cooperating server's answer to the last request was handled; `ids`
  // are all ids it ever gave, those from `first_new_id` on in this answer,
  // and `after` is the engine's state afterwards.
  void Served(const ServerIds& ids, int first_new_id, TAMBex::State after);

  // Anything else happened on the socket.
  void Reset() { armed_ = last_offer_ = last_compressed_ = false; }

 private:
  // The headers of `request` the server can give ids and the library may
  // send as ids: a name carried once, a token, not passed by, a non-empty
  // value. Indexes into request.headers().
  static std::vector<std::size_t> Compressible(
      const net::HttpRequestHeaders& request);

  net::HttpRequestHeaders last_original_;
  net::HttpRequestHeaders last_wire_;
  // Whether the last request was an offer, or compressed in INITIALIZED.
  bool last_offer_ = false;
  bool last_compressed_ = false;
  bool armed_ = false;
};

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
std::vector<std::string> NormalizedLines(
    const net::HttpRequestHeaders& headers);

// Splits fuzz input into lines at '\n'.
std::vector<std::string> SplitLines(const uint8_t* data, std::size_t size);

// Reads "Name: value" (or "Name:value"); false for a line without a colon.
bool ParseHeaderLine(const std::string& line, std::string& name,
                     std::string& value);

}  // namespace tambex_fuzz

#endif  // FUZZ_FUZZ_CHECKS_H_

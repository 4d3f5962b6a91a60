// Handles the protocol's response headers on every response of one
// connection.
//
// "x-TAMbex-Stop: <any>" stops the protocol; on a 400 response whose value,
// trimmed of spaces, is exactly "0", the server also asks for the last
// request again.
//
// "x-TAMbex-Dictionary: <entries>, <dictionary id>, <version markers>" is a
// comma-separated list: zero or more entries "id=header name", the
// dictionary id, and trailing pieces starting with any of 'v', 'e', 'r', '_',
// which are dropped (the first piece never is). An entry gives the value with
// which the answered request sent that header in full an id on this
// connection; an entry whose id has no digits or lies outside the signed
// 32-bit range is not learnt. A connection adopts the first dictionary id it
// sees, provided it is at most 64 bytes long and holds no CR, LF or NUL (it
// goes back to the server in every request), else the dictionary is
// malformed; once an id is held, any other text is a mismatch.
//
// Both headers are removed from every response the parser handles, whatever
// they hold, and the outcome is summed up in one TAMBex::Result. Effects are
// not rolled back: an id adopted, or entries learnt before a failing entry,
// stay. Both pointers are borrowed from the engine and outlive the parser.

#ifndef SRC_TAMBEX_RESPONSE_PARSER_H_
#define SRC_TAMBEX_RESPONSE_PARSER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "net/tambex/http_header_functions.h"
#include "tambex_connection_impl.h"

namespace net {

class TamBexConnectionDictionary;
class TamBexRequestInfo;

class TamBexResponseParser {
 public:
  TamBexResponseParser(TamBexConnectionDictionary* connection_dictionary,
                       TamBexRequestInfo* request_info);
  TamBexResponseParser(const TamBexResponseParser&) = delete;
  TamBexResponseParser& operator=(const TamBexResponseParser&) = delete;

  // Reads, acts on and removes the protocol's headers of `headers`, which
  // must not be null. In STOPPED and UNSUPPORTED both headers are dropped
  // unread and the result is NOT_SUPPORTED.
  TAMBex::Result ParseResponseHeaders(HttpResponseHeaders* headers,
                                      TAMBex::State state);

  // Both headers present: the dictionary first; its failure hides the stop.
  TAMBex::Result HandleServerStopAndDictionaryHeaders(
      HttpResponseHeaders* headers);

  // SERVER_STOP_RETRY or SERVER_STOP; removes the stop header.
  TAMBex::Result HandleServerStopHeader(HttpResponseHeaders* headers);

  // Learns the dictionary header and removes it, whatever the outcome.
  TAMBex::Result ParseDictionaryResponseHeader(HttpResponseHeaders* headers);

  // Reads a dictionary header value: pieces, version markers, dictionary id,
  // entries. Allocates in proportion to the pieces found.
  TAMBex::Result ParseDictionaryHeaderValue(const std::string& value);

  // Adopts `id` while the connection holds none; otherwise true exactly when
  // `id` equals the one held, byte for byte.
  bool SetDictionaryID(std::string_view id);

  // Learns every piece but the last as an entry, in order; stops at the first
  // malformed or conflicting one. An entry whose id cannot be read is
  // checked for a conflict but not learnt.
  TAMBex::Result ParseDictionaryHeaderEntries(
      const std::vector<std::string>& pieces);

  // The same on views of the pieces.
  TAMBex::Result ParseDictionaryHeaderEntries(const std::string_view* pieces,
                                              std::size_t count);

  // Removes the stop header, then the dictionary header, where present.
  void RemoveTamBexResponseHeaders(HttpResponseHeaders* headers);

 private:
  TamBexConnectionDictionary* connection_dictionary_;
  TamBexRequestInfo* request_info_;
};

}  // namespace net

#endif  // SRC_TAMBEX_RESPONSE_PARSER_H_

// Rewrites the headers of every outgoing request of one connection.
//
//   INIT         records every header with its full value, then offers the
//                protocol ("x-TAMbex: supported", "Cache-Control: no-cache").
//   INITIALIZED  takes out every header whose current value has an id on
//                this connection, lists the ids in "x-TAMbex-Entries"
//                ("%d, " per id, then the dictionary id), and records the
//                other headers with their full value.
//   STOPPED      sets "x-TAMbex-Stop" to the dictionary id when the engine
//                asks for the client's stop; nothing else.
//   UNSUPPORTED  nothing.
//
// Some headers are passed by in every state: never recorded, never looked
// up, never replaced by an id. They are the protocol's own request headers
// set by the application ("x-TAMbex", "x-TAMbex-Entries", "x-TAMbex-Stop")
// and the headers that frame the message or manage the connection
// ("Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive",
// "Proxy-Connection", "Upgrade", "TE", "Trailer", "Expect"), in any letter
// case. On an offer, "Cache-Control" is not recorded either, since
// "no-cache" goes out whatever the application set. A value is only ever
// learnt as what the server actually received.
//
// A name the request carries more than once goes as ids only when every
// header of that name has an id; otherwise they all go in full. Such a name
// is never recorded as pending: the server could not tell which of its
// values an id would stand for. A value too long for the connection ever to
// learn is recorded without its text.
//
// Every id sent counts as a use of its pair in the connection dictionary, in
// the order of the header walk.
//
// The compressor keeps nothing between calls; what a response needs goes
// into the request bookkeeping. Both pointers are borrowed from the engine
// and outlive the compressor.

#ifndef SRC_TAMBEX_REQUEST_COMPRESSOR_H_
#define SRC_TAMBEX_REQUEST_COMPRESSOR_H_

#include <string>

#include "net/tambex/http_header_functions.h"
#include "tambex_connection_impl.h"
#include "tambex_request_info.h"

namespace net {

class TamBexConnectionDictionary;

class TamBexRequestCompressor {
 public:
  TamBexRequestCompressor(TamBexConnectionDictionary* connection_dictionary,
                          TamBexRequestInfo* request_info);
  TamBexRequestCompressor(const TamBexRequestCompressor&) = delete;
  TamBexRequestCompressor& operator=(const TamBexRequestCompressor&) = delete;

  // Does the work of `state` on `headers`; `send_stop` matters in STOPPED
  // only. A state outside the four does nothing.
  void CompressRequestHeaders(HttpRequestHeaders& headers, TAMBex::State state,
                              bool send_stop);

  // Records the headers as pending, then offers the protocol.
  void CompressInitialRequestHeaders(HttpRequestHeaders& headers);

  // Replaces the headers that have ids by the entries header.
  void CompressNextRequestHeaders(HttpRequestHeaders& headers);

  // Files every header as compressed (its id appended to `id_list`, its
  // pair marked used), as pending, or, for a repeated name that cannot go
  // as ids, as neither. Changes no header.
  void AttachHeaderCompIDs(std::string& id_list, HttpRequestHeaders& headers);

  // Sets the stop header when `send_stop` is true.
  void AttachTamBexStopHeader(HttpRequestHeaders& headers, bool send_stop);

 private:
  // AttachHeaderCompIDs(), reusing the nodes of the last request in
  // `spare`.
  void AttachHeaderCompIDs(std::string& id_list, HttpRequestHeaders& headers,
                           TamBexRequestInfo::Spare& spare);

  TamBexConnectionDictionary* connection_dictionary_;
  TamBexRequestInfo* request_info_;
};

// Whether `name`, in any letter case, is one of the headers that frame the
// message or manage the connection, listed above, which never go as ids.
bool IsFramingHeader(const std::string& name);

}  // namespace net

#endif  // SRC_TAMBEX_REQUEST_COMPRESSOR_H_

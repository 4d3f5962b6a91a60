// The server's end of the protocol on one client TCP connection.
//
// One object per accepted connection, created when the connection is
// accepted (or on its first request) and destroyed with it. For every
// request, in order: DecodeRequest() with the headers as they came, then,
// unless the request was rejected, EncodeResponse() when its response is
// about to go out. The protocol assumes one request in flight per
// connection, as browsers' HTTP/1.1 stacks send them.
//
// What a request may carry and what the answers mean is the protocol's
// server-side contract in server/README.md. Memory held is bounded by the
// policy's dictionary bound plus a fixed amount; nothing is kept in
// proportion to what a client sends beyond the request being decoded.
// No exceptions, no threads: one connection is used from one thread.

#ifndef SERVER_INCLUDE_TAMBEX_SERVER_SERVER_CONNECTION_H_
#define SERVER_INCLUDE_TAMBEX_SERVER_SERVER_CONNECTION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tambex_server/header.h"
#include "tambex_server/policy.h"

namespace tambex_server {

// What DecodeRequest() found.
enum class RequestKind {
  kPlain,       // no protocol header; passed unchanged
  kOffer,       // the client offers the protocol; the offer header removed
  kCompressed,  // an entries header, expanded into the headers it lists
  kClientStop,  // the client stopped the protocol; its stop header removed
  kRejected,    // must not reach the application: answer 400 with
                // RejectionHeader(); the client then sends it again in full
};

const char* RequestKindName(RequestKind kind);

class ServerConnection {
 public:
  // `policy` must outlive the connection. `seed` is ignored: drawn
  // dictionary ids come from the operating system's random source (it stays
  // for source compatibility).
  explicit ServerConnection(const Policy& policy, uint64_t seed = 0);
  // A temporary policy would be gone before the connection's first request.
  explicit ServerConnection(Policy&& policy, uint64_t seed = 0) = delete;
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Rewrites `headers`, the request as received, into the request the
  // application must see: the protocol's headers removed, the entries
  // header replaced at its place by the headers it lists, in their order.
  // On kRejected `headers` is left as it came and must not be served.
  RequestKind DecodeRequest(Headers& headers);

  // The protocol header to add to the response to the last decoded
  // request: a dictionary with fresh ids, or the server's stop (after a
  // rejection: RejectionHeader()). Returns false when the response carries
  // none, and for a second call on the same request. The ids it announces
  // are given by this call. The response must not carry protocol headers of
  // the application's own (IsProtocolHeader).
  bool EncodeResponse(Header& out);

  // Switches the protocol off on this connection: the next response
  // carries the server's stop, and no ids are given afterwards.
  void Stop();

  // The header a rejected request's 400 answer carries.
  static Header RejectionHeader();

  // Why the last DecodeRequest() rejected: a short fixed lower-case text
  // for logs ("unknown dictionary id", "through a proxy", ...); "" when it
  // did not reject. Static storage.
  const char* reject_reason() const;
  // The number of ids the last DecodeRequest() expanded: 0 unless it was
  // kCompressed.
  std::size_t decoded_ids() const;

  // The dictionary id this connection announces; empty before the offer.
  const std::string& dictionary_id() const;
  // Whether the connection holds protocol state (between the offer and a
  // stop).
  bool active() const;
  // Bytes of pairs held, as the client counts them; 0 after a stop.
  std::size_t dictionary_bytes() const;
  // Number of ids the connection's current state holds (ids count up from
  // 0 and are never reused on a connection, not even after a second offer
  // starts a fresh state); 0 after a stop.
  std::size_t ids_given() const;
  // Heap bytes the connection holds now, an estimate for figures.
  std::size_t MemoryUsage() const;

 private:
  class State;
  std::unique_ptr<State> state_;
};

// True for the protocol's own header names, in any letter case:
// "x-TAMbex", "x-TAMbex-Entries", "x-TAMbex-Stop", "x-TAMbex-Dictionary".
bool IsProtocolHeader(const std::string& name);

// The Cache-Control value a response that carries the protocol's header (a
// dictionary or the server's stop, EncodeResponse() or RejectionHeader())
// must go out with, in place of all of `response`'s Cache-Control headers
// (its other headers are ignored). The dictionary id is a secret between
// one client and the server, so no shared cache may store such a response
// and replay it to another client: the value is the response's own
// directives in their order, without "public", "s-maxage" and "private"
// (with or without fields), followed by "private". The browser's own cache
// may still keep the response.
std::string PrivateCacheControl(const Headers& response);

}  // namespace tambex_server

#endif  // SERVER_INCLUDE_TAMBEX_SERVER_SERVER_CONNECTION_H_

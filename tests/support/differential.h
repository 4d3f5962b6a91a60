// A differential run: random application requests sent through the
// plug-in over several kept-alive connections to a server whose application
// echoes what it receives (tambex-server, directly or behind a proxy), and
// a check that every request reached the application exactly once and
// unchanged.
//
// The connections are driven from the calling thread, round robin, as a
// browser's network thread drives its sockets. For each request the echo
// must show the same method, target, body size and headers as the
// application sent, the headers compared as multisets of (name folded to
// lower case, value), apart from: the Cache-Control of an offer (the
// plug-in sends no-cache there, and the echo must show exactly that), and
// names the caller lists as changed on the way (a proxy's own). At the end
// the server's seen table (GET /_tambex/seen) must count each request's test
// id exactly once, resends included.
//
// The hook runs before each request, on the calling thread; it is where
// faults are injected (a server's state forgotten, a reload, a dropped
// connection).

#ifndef TOOLS_CLIENT_DIFFERENTIAL_H_
#define TOOLS_CLIENT_DIFFERENTIAL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/tambex/i_tambex_manager.h"

namespace tambex_tools {

// Where the next request is about to go.
struct DifferentialSlot {
  std::size_t index;       // of the request in the run, from 0
  std::size_t connection;  // which connection, from 0
  // The connection's local TCP port, as the server sees the client; 0 when
  // the connection is closed (the request will open a new one).
  uint16_t local_port;
};

struct DifferentialOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  std::size_t requests = 1000;
  std::size_t connections = 6;
  uint64_t seed = 1;
  // Chance, per request, that the client closes the connection before it,
  // as a browser retires an idle socket.
  double client_close_rate = 0.01;
  // Header names (any case) left out of the comparison on both sides.
  std::vector<std::string> ignored_headers;
  // Called before each request; may be empty.
  std::function<void(const DifferentialSlot&)> between_requests;
};

struct DifferentialReport {
  std::size_t requests = 0;
  std::size_t bodies = 0;      // requests with a body
  std::size_t offers = 0;      // first sends that offered the protocol
  std::size_t compressed = 0;  // first sends that carried ids
  std::size_t resends = 0;     // sent again in full after status 2
  std::size_t reconnects = 0;  // sent on a new connection after a close
  std::size_t connections_opened = 0;
  // Request heads (request line, headers, blank line) as plain HTTP/1.1
  // would send them, and as sent, resends included.
  std::size_t plain_head_bytes = 0;
  std::size_t sent_head_bytes = 0;
  // The same for the requests whose first send carried ids.
  std::size_t compressed_plain_head_bytes = 0;
  std::size_t compressed_sent_head_bytes = 0;
  // The protocol's header lines in the answers.
  std::size_t response_protocol_bytes = 0;
  std::size_t body_bytes = 0;
  // Every request lost, altered or delivered more than once; empty when
  // the run found nothing. At most the first 50 messages are kept.
  std::vector<std::string> failures;
  std::size_t failure_count = 0;

  // One paragraph of figures.
  std::string Summary() const;
};

// Runs the requests through `manager` (which must outlive the call) against
// options.host:options.port.
DifferentialReport RunDifferential(net::ITamBexManager* manager,
                                   const DifferentialOptions& options);

}  // namespace tambex_tools

#endif  // TOOLS_CLIENT_DIFFERENTIAL_H_

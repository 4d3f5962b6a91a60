// Which headers of a request the server gives ids to, and how much one
// connection may hold.
//
// A policy is plain configuration, shared read-only by every connection that
// uses it; it must outlive them. Some headers never get an id whatever the
// policy says, because an id for them would break the message or the
// protocol: the protocol's own headers, the headers that frame the message or
// manage the connection, the offer's Cache-Control, names that occur twice
// in one request, names over 256 bytes, empty values and names that are not
// HTTP tokens.

#ifndef SERVER_INCLUDE_TAMBEX_SERVER_POLICY_H_
#define SERVER_INCLUDE_TAMBEX_SERVER_POLICY_H_

#include <cstddef>
#include <string>
#include <vector>

namespace tambex_server {

struct Policy {
  // The default policy for a production server: Host never gets an id,
  // values above 4 KiB never do, a name whose value changed on each of its
  // last three requests gets no new id until a value repeats, and a
  // connection holds at most 16,384 bytes of pairs.
  static Policy Default();
  // For comparison only: an id for every header that may have one, Host
  // included, with no churn rule, no value limit, no bound of its own (the
  // client's bound then decides what it keeps) and no limit on the
  // expanded head.
  static Policy All();

  // Bytes of (name, value) pairs one connection may hold, counted as the
  // client counts them: name length + value length + 32 per pair. A pair
  // that would pass it gets no id (a smaller one later may). 0: no bound
  // (comparisons only; the C interface accepts 1 to 65,536).
  std::size_t max_dictionary_bytes = 16384;
  // Values longer than this never get an id. 0: no limit.
  std::size_t max_value_bytes = 4096;
  // A name whose value changed on each of its last `churn_limit` requests
  // that sent it in full gets no new id until its value is the same as on
  // the previous one. 0: no churn rule.
  int churn_limit = 3;
  // Whether Host may get an id. HTTP/1.1 servers and proxies route on Host
  // before any protocol code runs, so a production server leaves it false.
  bool id_host = false;
  // The most header lines, and the most bytes of header lines (name +
  // value + 4 each, for ": " and CRLF), that a compressed request may come
  // to once its ids are expanded; one that would pass either is rejected.
  // Set them to the limits the server's HTTP layer puts on a head it reads
  // in full: every request the client compresses from a head the server
  // would accept then expands, however often it repeats a header, and a
  // hostile list of ids costs no more work and memory than the largest head
  // the server reads anyway. The defaults are above what common servers
  // accept by default. 0: no limit (comparisons only; the C interface
  // accepts 1 to 65,536 lines and 1 to 16 MiB).
  std::size_t max_header_lines = 1000;
  std::size_t max_head_bytes = 65536;
  // Further names, matched without regard to case, that never get an id.
  std::vector<std::string> never_id;
  // The dictionary id every connection announces, for tests and
  // comparisons. Empty: each connection draws its own from the operating
  // system's random source, which is what a server open to the Internet
  // wants. A fixed id must be a valid dictionary id (IsValidDictionaryId);
  // one that is not is ignored and an id is drawn.
  std::string dictionary_id;
};

// Whether `id` can name a dictionary: 1 to 8 ASCII letters and digits, not
// beginning with 'v', 'e' or 'r' (the client drops trailing pieces that
// begin so).
bool IsValidDictionaryId(const std::string& id);

}  // namespace tambex_server

#endif  // SERVER_INCLUDE_TAMBEX_SERVER_POLICY_H_

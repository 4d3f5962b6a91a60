// The server's end of the protocol on one connection, over header views:
// the state machine, the expansion of compressed requests and the answers.
// ServerConnection and the C interface are thin layers over it.
//
// Phases: fresh (no offer yet), active (offer seen, dictionary id chosen,
// ids held), stopped (final; nothing held). What each request kind does is
// the contract in server/README.md.
//
// Memory: the id table (bounded by the policy's dictionary bound), the
// churn tracker (fixed cap), and scratch space for the request being
// decoded and the answer being encoded, reused from request to request.

#ifndef SERVER_SRC_CONNECTION_CORE_H_
#define SERVER_SRC_CONNECTION_CORE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "churn_tracker.h"
#include "decoded_item.h"
#include "header_view.h"
#include "id_table.h"
#include "policy_filter.h"
#include "staged_pairs.h"
#include "tambex_server/policy.h"
#include "tambex_server/server_connection.h"

namespace tambex_server {

class ConnectionCore {
 public:
  // `policy` must outlive the core.
  explicit ConnectionCore(const Policy& policy);
  ConnectionCore(const ConnectionCore&) = delete;
  ConnectionCore& operator=(const ConnectionCore&) = delete;

  // Decodes the request `headers[0..n)`. Unless the result is kRejected,
  // items() then lists the request the application sees. The views must
  // stay valid until Decode() returns; nothing is kept of them.
  RequestKind Decode(const HeaderView* headers, std::size_t n);

  // The decoded request: valid until the next Decode() or Encode().
  const std::vector<DecodedItem>& items() const { return items_; }
  // Whether the decoded request is the received one unchanged.
  bool unchanged() const { return unchanged_; }
  // The pair of an expanded item's id; valid until the next call.
  HeaderView Pair(uint32_t id) const { return table_.Get(id); }

  // The protocol header for the response to the last decoded request, as
  // views valid until the next call; false when it carries none. A second
  // call for the same request gives nothing.
  bool Encode(std::string_view* name, std::string_view* value);

  void Stop();

  // Forgets the last decoded request (nothing to read, nothing owed); the
  // protocol state stays as it is.
  void Forget();

  // Why the last Decode() rejected: a fixed lower-case text, "" when it did
  // not reject.
  const char* reject_reason() const;
  // The i-th of the texts reject_reason() can give, "" aside; null past
  // the last.
  static const char* RejectionText(std::size_t i);
  // Ids the last Decode() expanded: 0 unless it was kCompressed.
  std::size_t decoded_ids() const { return decoded_ids_; }

  // The id the next pair would get: past every id this core gave.
  uint32_t next_id() const {
    return first_id_ + static_cast<uint32_t>(table_.size());
  }
  // For a fresh core that replaces another on the same client connection:
  // its ids count on from `next`, that core's next_id(), so that no id is
  // given twice on the connection.
  void CountIdsFrom(uint32_t next) {
    if (phase_ == Phase::kFresh && table_.size() == 0) first_id_ = next;
  }

  const std::string& dictionary_id() const { return dictionary_id_; }
  bool active() const { return phase_ == Phase::kActive; }
  std::size_t dictionary_bytes() const { return table_.client_bytes(); }
  std::size_t ids_given() const { return table_.size(); }
  std::size_t MemoryUsage() const;
  // The most MemoryUsage() can be between requests (once the last one's
  // answer is encoded) under a dictionary bound of `max_dictionary` bytes.
  static std::size_t MostMemory(std::size_t max_dictionary);

 private:
  enum class Phase : uint8_t { kFresh, kActive, kStopped };
  // What the response to the last decoded request owes the client.
  enum class Owed : uint8_t { kNothing, kDictionary, kNewIdsOnly, kRejection };
  // Why a request was rejected; reject_reason() has the texts.
  enum class Rejection : uint8_t {
    kNone,
    kWithoutState,
    kEntriesBesideStop,
    kTwoEntriesHeaders,
    kThroughProxy,
    kMalformed,
    kUnknownDictionaryId,
    kUnknownId,
    kTooManyIds,
    kTooLarge,
    kInFullAndAsId,
    kLast = kInFullAndAsId,
  };

  // The protocol headers one request carries (all of them lie between the
  // first and the last), and whether a proxy's do.
  struct Scan {
    std::size_t protocol_headers = 0;
    std::size_t first_protocol_at = 0;
    std::size_t last_protocol_at = 0;
    std::size_t entries = 0;
    std::size_t entries_at = 0;
    // Bytes of the header lines other than the protocol's, saturated.
    std::size_t full_bytes = 0;
    bool offer = false;
    bool stop = false;
    bool proxy = false;
  };
  static Scan ScanRequest(const HeaderView* headers, std::size_t n);

  RequestKind Reject(Rejection rejection);
  // Reads the entries header of `headers[0..n)` into listed_ids_, and the
  // union of their names' NameBit()s into `*listed_bits`; why it cannot be
  // expanded, or kNone.
  Rejection Expand(const HeaderView* headers, std::size_t n, const Scan& scan,
                   uint64_t* listed_bits);
  // Whether a header of the request has the name of a listed id.
  bool SentInFullAndAsId(const HeaderView* headers, std::size_t n,
                         uint64_t listed_bits);
  void ListItems(const HeaderView* headers, std::size_t n, const Scan& scan,
                 bool expand);
  void ChooseIds(const HeaderView* headers, bool offer);
  void Activate();
  void DropState();
  void WriteDictionary();

  const Policy& policy_;
  Phase phase_ = Phase::kFresh;
  bool stop_pending_ = false;
  Owed owed_ = Owed::kNothing;
  Rejection rejection_ = Rejection::kNone;
  // The first id of the table: ids count on across a second offer, so that
  // the old state's ids are unknown to the new one.
  uint32_t first_id_ = 0;
  uint32_t decoded_ids_ = 0;
  std::string dictionary_id_;

  IdTable table_;
  ChurnTracker churn_;
  PolicyFilter filter_;
  StagedPairs staged_;

  std::vector<DecodedItem> items_;
  bool unchanged_ = true;
  // Table indexes of the listed ids.
  std::vector<uint32_t> listed_ids_;
  std::string answer_;
};

}  // namespace tambex_server

#endif  // SERVER_SRC_CONNECTION_CORE_H_

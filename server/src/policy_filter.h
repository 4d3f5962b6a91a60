// Chooses which headers of a decoded request get fresh ids, under a policy.
//
// A header may get an id only when it was sent in full, occurs once in the
// request (with its expanded headers, names compared without regard to
// case), passes the policy's rules on its own (Eligible), does not churn,
// has no id yet on the connection, fits the connection's bound, and its
// entry fits the answer's dictionary header line. The reasons are the
// contract's, in server/README.md. Holds scratch space for
// one request; a connection owns one filter.

#ifndef SERVER_SRC_POLICY_FILTER_H_
#define SERVER_SRC_POLICY_FILTER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "churn_tracker.h"
#include "decoded_item.h"
#include "header_view.h"
#include "id_table.h"
#include "staged_pairs.h"
#include "tambex_server/policy.h"

namespace tambex_server {

class PolicyFilter {
 public:
  // Ids a connection gives at most, so that every id fits the client's
  // signed 32-bit reading.
  static constexpr std::size_t kMaxIds = 0x7FFFFFFF;
  // Pair bytes a connection holds at most whatever the policy says, so that
  // offsets fit 32 bits.
  static constexpr std::size_t kMaxHeldBytes = std::size_t{1} << 31;

  // `policy` must outlive the filter.
  explicit PolicyFilter(const Policy& policy) : policy_(policy) {}
  PolicyFilter(const PolicyFilter&) = delete;
  PolicyFilter& operator=(const PolicyFilter&) = delete;

  // Whether a header may get an id on its own merits: a token name of at
  // most 256 bytes that is not a protocol, framing or connection header,
  // not Host (unless the policy allows it), not the Cache-Control of an
  // offer, not in the policy's never-id list; a value that is not empty,
  // not longer than the policy's limit, and holds no CR, LF or NUL.
  bool Eligible(std::string_view name, std::string_view value,
                bool offer) const;

  // Appends to `out` the headers of the decoded request `items` (over the
  // received `headers` and the connection's `table`, whose ids start at
  // `first_id`) that get fresh ids, in request order, as many as the
  // dictionary header (with a dictionary id of `dictionary_id_size` bytes)
  // can carry. Notes every header sent in full and eligible with `churn`.
  void Choose(const HeaderView* headers, const std::vector<DecodedItem>& items,
              bool offer, const IdTable& table, uint32_t first_id,
              std::size_t dictionary_id_size, ChurnTracker& churn,
              StagedPairs& out);

  std::size_t MemoryUsage() const {
    return name_hashes_.capacity() * sizeof(uint64_t);
  }
  // The most MemoryUsage() can be between two Choose() calls.
  static std::size_t MostKeptMemory();

 private:
  // The NameBit()s that more than one item's name has.
  static uint64_t RepeatedBits(const HeaderView* headers,
                               const std::vector<DecodedItem>& items,
                               const IdTable& table);
  // What one Choose() call has found out about repeated names.
  struct RepeatScan {
    // RepeatedBits() of the items, once bits_ready.
    uint64_t bits = 0;
    bool bits_ready = false;
    // The last name of a long request found repeated; empty at first.
    std::string_view last_repeated;
  };
  // Whether the name of items[k] occurs in another item too; fills in and
  // updates `repeats`.
  bool Repeated(const HeaderView* headers,
                const std::vector<DecodedItem>& items, const IdTable& table,
                std::size_t k, RepeatScan& repeats);
  bool Fits(std::size_t held, std::size_t cost) const;

  const Policy& policy_;
  // For long requests: every item's name hash, sorted, built on first use
  // in a Choose() call.
  std::vector<uint64_t> name_hashes_;
  bool hashes_ready_ = false;
};

}  // namespace tambex_server

#endif  // SERVER_SRC_POLICY_FILTER_H_

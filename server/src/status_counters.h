// The status page's values: what each is (name, labels, help line, counter
// or gauge), the arithmetic on a slot of them, and their Prometheus text.
//
// A slot is the caller's array of Count() 64-bit values, possibly in
// memory shared by processes; every read and write of a value is atomic,
// so owners add and the page sums without a lock.

#ifndef SERVER_SRC_STATUS_COUNTERS_H_
#define SERVER_SRC_STATUS_COUNTERS_H_

#include <cstddef>
#include <string>

#include "rejection_reasons.h"
#include "tambex_server/tambex_server.h"

namespace tambex_server {

// The values of a slot: the fixed ones, then one per rejection reason.
constexpr std::size_t kStatCount = TAMBEX_SERVER_STAT_REJECTED + kReasonCount;
inline std::size_t StatCount() { return kStatCount; }
// What value `i` is; null past the last.
const tambex_server_metric* StatAt(std::size_t i);

// Inline: a server counts several values on every request.
inline void AddStat(tambex_server_stat* slot, std::size_t i, long long n) {
  if (slot == nullptr || i >= kStatCount || n == 0) return;
  // Two's complement: adding a negative n wraps to the smaller value.
  __atomic_fetch_add(&slot[i], static_cast<tambex_server_stat>(n),
                     __ATOMIC_RELAXED);
}
// Zeroes the gauges of `slot`, keeps its counters.
void TakeSlot(tambex_server_stat* slot);
void SumSlot(tambex_server_stat* total, const tambex_server_stat* slot);

// `total` as Prometheus text, appended to `out`.
void RenderStats(const tambex_server_stat* total, std::string* out);
// The longest text RenderStats() can append.
std::size_t MaxRenderedStats();

}  // namespace tambex_server

#endif  // SERVER_SRC_STATUS_COUNTERS_H_

/*
 * Finds a name's slot by a linear scan over hashes alone, so names with equal hashes would share
 * one run of changes.
 */
#include "churn_tracker.h"

namespace tambex_server {

bool ChurnTracker::Observe(uint64_t name_hash, uint64_t value_hash) {
  if (limit_ == 0) return false;
  ++clock_;
  Slot* oldest = nullptr;
  for (Slot& slot : slots_) {
    if (slot.name == name_hash) {
      if (slot.value == value_hash) {
        slot.changes = 0;
      } else if (slot.changes < limit_) {
        // Stops at the limit: with limit 3, values A, B, C, D first return true at D.
        ++slot.changes;
      }
      slot.value = value_hash;
      slot.seen = clock_;
      return slot.changes >= limit_;
    }
    // Unsigned differences keep the order right when the clock wraps.
    if (oldest == nullptr || clock_ - slot.seen > clock_ - oldest->seen) {
      oldest = &slot;
    }
  }
  Slot fresh{name_hash, value_hash, 0, clock_};
  if (slots_.size() < kNames) {
    slots_.push_back(fresh);
  } else {
    *oldest = fresh;
  }
  return false;
}

void ChurnTracker::Clear() {
  // Swapping with an empty vector releases the capacity, which clear() would keep.
  std::vector<Slot>().swap(slots_);
  clock_ = 0;
}

}  // namespace tambex_server

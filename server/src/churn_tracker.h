// Which header names carry a value that changes on every request (a
// rotating cookie, a nonce, a timestamp), so that the connection stops
// spending ids on values that never come back.
//
// For each name it remembers a hash of the last value sent in full and how
// many requests in a row brought a different one. At most kNames names are
// tracked; when a new one comes, the one seen least recently is forgotten.
// Memory is fixed by that cap.

#ifndef SERVER_SRC_CHURN_TRACKER_H_
#define SERVER_SRC_CHURN_TRACKER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tambex_server {

class ChurnTracker {
 public:
  static constexpr std::size_t kNames = 64;

  // A name churns once its value changed on each of its last `limit`
  // requests; 0 turns the rule off (nothing is tracked).
  explicit ChurnTracker(int limit) : limit_(limit > 0 ? limit : 0) {}
  ChurnTracker(const ChurnTracker&) = delete;
  ChurnTracker& operator=(const ChurnTracker&) = delete;

  // Notes that a request sent the name hashed `name_hash` in full with the
  // value hashed `value_hash`. Returns whether the name churns, this
  // request included: true when its value changed on each of the last
  // `limit` requests that sent it; a value equal to the previous one ends
  // the run.
  bool Observe(uint64_t name_hash, uint64_t value_hash);

  std::size_t MemoryUsage() const { return slots_.capacity() * sizeof(Slot); }
  // The most MemoryUsage() can be.
  static constexpr std::size_t MostMemory() { return kNames * sizeof(Slot); }
  // Forgets every name and frees the memory.
  void Clear();

 private:
  struct Slot {
    uint64_t name;
    uint64_t value;
    uint32_t changes;  // consecutive requests with a new value
    uint32_t seen;     // clock_ when last observed
  };

  uint32_t limit_;
  uint32_t clock_ = 0;
  std::vector<Slot> slots_;
};

}  // namespace tambex_server

#endif  // SERVER_SRC_CHURN_TRACKER_H_

#include "dictionary_id.h"

#include <atomic>

#include "protocol_names.h"

namespace tambex_server {

namespace {

uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

constexpr char kFirst[] = "ABCDFGHIJKLMNOPQSTUWXYZ";
constexpr char kOthers[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::string DrawDictionaryId(uint64_t seed, uint64_t salt) {
  static std::atomic<uint64_t> draws{0};
  uint64_t state = seed;
  SplitMix64(state);
  state ^= draws.fetch_add(1, std::memory_order_relaxed) * 0xD1B54A32D192ED03ull;
  SplitMix64(state);
  state ^= salt;
  std::string id;
  id.reserve(kDrawnIdLength);
  id.push_back(kFirst[SplitMix64(state) % (sizeof(kFirst) - 1)]);
  while (id.size() < kDrawnIdLength) {
    id.push_back(kOthers[SplitMix64(state) % (sizeof(kOthers) - 1)]);
  }
  return id;
}

}  // namespace tambex_server

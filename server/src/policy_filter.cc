#include "policy_filter.h"

#include <algorithm>

#include "ascii.h"
#include "protocol_names.h"

namespace tambex_server {

namespace {

// Servers and proxies route on it before any module runs.
constexpr std::string_view kHost = "Host";
// An offer's Cache-Control is the client's "no-cache", not the
// application's value, which the client remembers for the name.
constexpr std::string_view kCacheControl = "Cache-Control";

// Requests with more headers than this find repeated names by sorting
// hashes instead of comparing every pair.
constexpr std::size_t kPairwiseLimit = 32;

std::string_view NameOf(const HeaderView* headers, const DecodedItem& item,
                        const IdTable& table) {
  return item.source >= 0 ? headers[item.source].name : table.Get(item.id).name;
}

// Bytes of the decimal form of `n`.
std::size_t Digits(std::size_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

bool PolicyFilter::Eligible(std::string_view name, std::string_view value,
                            bool offer) const {
  if (value.empty()) return false;  // the client never learns one
  if (name.size() > kMaxIdNameLength) return false;
  if (policy_.max_value_bytes != 0 && value.size() > policy_.max_value_bytes) {
    return false;
  }
  if (ClassifyName(name) != ProtocolName::kNone) return false;
  for (std::string_view framing : kFramingHeaders) {
    if (EqualsIgnoringCase(name, framing)) return false;
  }
  if (!policy_.id_host && EqualsIgnoringCase(name, kHost)) return false;
  if (offer && EqualsIgnoringCase(name, kCacheControl)) return false;
  for (const std::string& never : policy_.never_id) {
    if (EqualsIgnoringCase(name, never)) return false;
  }
  return IsToken(name) && !HasLineBreakOrNul(value);
}

void PolicyFilter::Choose(const HeaderView* headers,
                          const std::vector<DecodedItem>& items, bool offer,
                          const IdTable& table, uint32_t first_id,
                          std::size_t dictionary_id_size, ChurnTracker& churn,
                          StagedPairs& out) {
  hashes_ready_ = false;
  RepeatScan repeats;
  const bool long_request = items.size() > kPairwiseLimit;
  // The chosen pairs go to `out` a batch at a time, so that its buffers
  // grow once per batch.
  constexpr std::size_t kBatch = 64;
  uint32_t chosen[kBatch];
  uint64_t chosen_hashes[kBatch];
  std::size_t chosen_count = 0;
  std::size_t chosen_bytes = 0;  // as the client counts them
  // "x-TAMbex-Dictionary: " and the dictionary id, then "N=Name, " each.
  std::size_t line = kDictionaryHeader.size() + 2 + dictionary_id_size;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (items[k].source < 0) continue;  // came as an id
    const HeaderView& header = headers[items[k].source];
    // In a long head most lines repeat a name (Cookie), which Repeated()
    // tells at once after the first: it goes first there. In a short one
    // names rarely repeat, and it runs only for the eligible headers.
    if (long_request && Repeated(headers, items, table, k, repeats)) {
      continue;
    }
    if (!Eligible(header.name, header.value, offer)) continue;
    if (!long_request && Repeated(headers, items, table, k, repeats)) {
      continue;
    }
    const uint64_t name_hash = HashName(header.name);
    const uint64_t value_hash = HashValue(header.value);
    if (churn.Observe(name_hash, value_hash)) continue;
    const uint64_t pair_hash = CombineHashes(name_hash, value_hash);
    // The client would have sent it as that id; another only burns budget.
    if (table.Find(header.name, header.value, pair_hash) >= 0) continue;
    const std::size_t cost =
        header.name.size() + header.value.size() + kPairOverhead;
    if (!Fits(table.client_bytes() + out.client_bytes() + chosen_bytes, cost)) {
      continue;
    }
    const std::size_t id = first_id + table.size() + out.size() + chosen_count;
    if (id >= kMaxIds) continue;
    const std::size_t entry = Digits(id) + 1 + header.name.size() + 2;
    if (line + entry > kMaxDictionaryLine) continue;
    line += entry;
    chosen[chosen_count] = static_cast<uint32_t>(items[k].source);
    chosen_hashes[chosen_count] = pair_hash;
    chosen_bytes += cost;
    if (++chosen_count == kBatch) {
      out.AddAll(headers, chosen, chosen_hashes, chosen_count);
      chosen_count = 0;
      chosen_bytes = 0;
    }
  }
  out.AddAll(headers, chosen, chosen_hashes, chosen_count);
  if (name_hashes_.capacity() > 4 * kPairwiseLimit) {
    std::vector<uint64_t>().swap(name_hashes_);
  }
}

std::size_t PolicyFilter::MostKeptMemory() {
  return 4 * kPairwiseLimit * sizeof(uint64_t);
}

uint64_t PolicyFilter::RepeatedBits(const HeaderView* headers,
                                    const std::vector<DecodedItem>& items,
                                    const IdTable& table) {
  uint64_t seen = 0;
  uint64_t repeated = 0;
  for (const DecodedItem& item : items) {
    const uint64_t bit = item.source >= 0 ? NameBit(headers[item.source].name)
                                          : table.NameBitOf(item.id);
    repeated |= seen & bit;
    seen |= bit;
  }
  return repeated;
}

bool PolicyFilter::Repeated(const HeaderView* headers,
                            const std::vector<DecodedItem>& items,
                            const IdTable& table, std::size_t k,
                            RepeatScan& repeats) {
  const std::string_view name = NameOf(headers, items[k], table);
  // A name whose NameBit() no other item shares occurs once.
  if (!repeats.bits_ready) {
    repeats.bits = RepeatedBits(headers, items, table);
    repeats.bits_ready = true;
  }
  if ((repeats.bits & NameBit(name)) == 0) return false;
  if (items.size() <= kPairwiseLimit) {
    for (std::size_t j = 0; j < items.size(); ++j) {
      if (j != k &&
          EqualsIgnoringCase(NameOf(headers, items[j], table), name)) {
        return true;
      }
    }
    return false;
  }
  if (EqualsIgnoringCase(name, repeats.last_repeated)) return true;
  // Equal hashes count as the same name: at worst a header misses an id.
  if (!hashes_ready_) {
    name_hashes_.clear();
    for (const DecodedItem& item : items) {
      name_hashes_.push_back(HashName(NameOf(headers, item, table)));
    }
    std::sort(name_hashes_.begin(), name_hashes_.end());
    hashes_ready_ = true;
  }
  auto range = std::equal_range(name_hashes_.begin(), name_hashes_.end(),
                                HashName(name));
  if (range.second - range.first <= 1) return false;
  repeats.last_repeated = name;
  return true;
}

bool PolicyFilter::Fits(std::size_t held, std::size_t cost) const {
  if (held + cost > kMaxHeldBytes) return false;
  return policy_.max_dictionary_bytes == 0 ||
         held + cost <= policy_.max_dictionary_bytes;
}

}  // namespace tambex_server

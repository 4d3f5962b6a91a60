#include "connection_core.h"

#include <cstdio>

#include "ascii.h"
#include "dictionary_id.h"
#include "entries_parser.h"
#include "protocol_names.h"

namespace tambex_server {

namespace {

std::size_t StringHeap(const std::string& s) {
  return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

// Scratch buffers above this many elements are freed after a request.
constexpr std::size_t kKeptItems = 256;

template <typename T>
void ClearScratch(std::vector<T>& v) {
  if (v.capacity() > kKeptItems) {
    std::vector<T>().swap(v);
  } else {
    v.clear();
  }
}

}  // namespace

ConnectionCore::ConnectionCore(const Policy& policy, uint64_t seed,
                               uint64_t salt)
    : policy_(policy),
      seed_(seed),
      salt_(salt),
      churn_(policy.churn_limit),
      filter_(policy) {}

ConnectionCore::Scan ConnectionCore::ScanProtocolHeaders(
    const HeaderView* headers, std::size_t n) {
  Scan scan;
  for (std::size_t i = 0; i < n; ++i) {
    switch (ClassifyName(headers[i].name)) {
      case ProtocolName::kNone:
        continue;
      case ProtocolName::kOffer:
        scan.offer = scan.offer || TrimBlanks(headers[i].value) == kOfferValue;
        break;
      case ProtocolName::kEntries:
        if (scan.entries++ == 0) scan.entries_at = i;
        break;
      case ProtocolName::kStop:
        scan.stop = true;
        break;
      case ProtocolName::kDictionary:
        break;
    }
    ++scan.protocol_headers;
  }
  return scan;
}

void ConnectionCore::Forget() {
  owed_ = Owed::kNothing;
  reject_reason_ = "";
  decoded_ids_ = 0;
  staged_.Clear();
  ClearScratch(items_);
  ClearScratch(listed_ids_);
}

RequestKind ConnectionCore::Decode(const HeaderView* headers, std::size_t n) {
  Forget();
  const Scan scan = ScanProtocolHeaders(headers, n);

  if (scan.stop) {
    // An entries header beside the stop can no longer be expanded.
    DropState();
    if (scan.entries > 0) return Reject("entries beside a stop");
    ListItems(headers, n, scan, false);
    return RequestKind::kClientStop;
  }
  if (scan.entries > 0) {
    if (scan.entries > 1) return Reject("two entries headers");
    if (!Expand(headers[scan.entries_at].value)) return Reject("bad entries");
    decoded_ids_ = listed_ids_.size();
    ListItems(headers, n, scan, true);
    ChooseIds(headers, false);
    owed_ = Owed::kNewIdsOnly;
    return RequestKind::kCompressed;
  }
  if (scan.offer) {
    if (phase_ == Phase::kFresh) Activate();
    ListItems(headers, n, scan, false);
    if (phase_ == Phase::kActive) {
      ChooseIds(headers, true);
      owed_ = Owed::kDictionary;
    }
    return RequestKind::kOffer;
  }
  // Without a protocol header the client has left the protocol.
  if (phase_ == Phase::kActive) DropState();
  ListItems(headers, n, scan, false);
  return RequestKind::kPlain;
}

RequestKind ConnectionCore::Reject(const char* reason) {
  reject_reason_ = reason;
  DropState();
  items_.clear();
  owed_ = Owed::kRejection;
  return RequestKind::kRejected;
}

bool ConnectionCore::Expand(std::string_view entries_value) {
  if (phase_ != Phase::kActive) return false;
  // Our client lists an id once per header it removed, so a request that
  // carries every known header, some of them twice, lists up to twice the
  // ids given and expands into up to twice the pair bytes held. Longer
  // lists and larger expansions cannot come from it: bounding them bounds
  // the work and the expanded request.
  std::string_view listed_dictionary;
  const uint32_t given = static_cast<uint32_t>(table_.size());
  if (!ParseEntries(entries_value, given, 2 * static_cast<std::size_t>(given),
                    listed_ids_, &listed_dictionary) ||
      listed_dictionary != dictionary_id_) {
    return false;
  }
  std::size_t expanded_bytes = 0;
  for (uint32_t id : listed_ids_) {
    HeaderView pair = table_.Get(id);
    expanded_bytes += pair.name.size() + pair.value.size() + kPairOverhead;
  }
  return expanded_bytes <= 2 * table_.client_bytes();
}

void ConnectionCore::ListItems(const HeaderView* headers, std::size_t n,
                               const Scan& scan, bool expand) {
  unchanged_ = scan.protocol_headers == 0;
  items_.reserve(n + (expand ? listed_ids_.size() : 0));
  for (std::size_t i = 0; i < n; ++i) {
    if (!unchanged_ && ClassifyName(headers[i].name) != ProtocolName::kNone) {
      if (expand && i == scan.entries_at) {
        for (uint32_t id : listed_ids_) {
          items_.push_back(DecodedItem{DecodedItem::kExpanded, id});
        }
      }
      continue;
    }
    items_.push_back(DecodedItem{static_cast<int64_t>(i), 0});
  }
  ClearScratch(listed_ids_);
}

void ConnectionCore::ChooseIds(const HeaderView* headers, bool offer) {
  // The operator's stop goes out next: no id would reach the client.
  if (stop_pending_) return;
  filter_.Choose(headers, items_, offer, table_, churn_, staged_);
}

void ConnectionCore::Activate() {
  dictionary_id_ = IsValidDictionaryId(policy_.dictionary_id)
                       ? policy_.dictionary_id
                       : DrawDictionaryId(seed_, salt_);
  phase_ = Phase::kActive;
}

void ConnectionCore::DropState() {
  phase_ = Phase::kStopped;
  stop_pending_ = false;
  table_.Clear();
  churn_.Clear();
  staged_.Clear();
  std::string().swap(dictionary_id_);
  std::string().swap(answer_);
}

bool ConnectionCore::Encode(std::string_view* name, std::string_view* value) {
  // The decoded request is done with: an idle connection keeps nothing in
  // proportion to it.
  ClearScratch(items_);
  ClearScratch(listed_ids_);
  const Owed owed = owed_;
  owed_ = Owed::kNothing;
  if (owed == Owed::kRejection) {
    *name = kStopHeader;
    *value = kRejectStopValue;
    return true;
  }
  if (phase_ != Phase::kActive) return false;
  if (stop_pending_) {
    DropState();
    *name = kStopHeader;
    *value = kServerStopValue;
    return true;
  }
  if (owed == Owed::kNothing ||
      (owed == Owed::kNewIdsOnly && staged_.size() == 0)) {
    return false;
  }
  WriteDictionary();
  *name = kDictionaryHeader;
  *value = answer_;
  return true;
}

void ConnectionCore::WriteDictionary() {
  answer_.clear();
  char number[16];
  for (std::size_t i = 0; i < staged_.size(); ++i) {
    HeaderView pair = staged_.Get(i);
    const uint32_t id = table_.Add(pair.name, pair.value, staged_.hash(i));
    const int length = std::snprintf(number, sizeof(number), "%u=", id);
    answer_.append(number, static_cast<std::size_t>(length));
    answer_.append(pair.name.data(), pair.name.size());
    answer_.append(", ");
  }
  answer_.append(dictionary_id_);
  staged_.Clear();
}

void ConnectionCore::Stop() {
  if (phase_ == Phase::kActive) {
    stop_pending_ = true;
  } else {
    DropState();
  }
}

std::size_t ConnectionCore::MemoryUsage() const {
  return sizeof(ConnectionCore) + StringHeap(dictionary_id_) +
         table_.MemoryUsage() + churn_.MemoryUsage() + filter_.MemoryUsage() +
         staged_.MemoryUsage() + items_.capacity() * sizeof(DecodedItem) +
         listed_ids_.capacity() * sizeof(uint32_t) + StringHeap(answer_);
}

}  // namespace tambex_server

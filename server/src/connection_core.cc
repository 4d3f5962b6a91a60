#include "connection_core.h"

#include <algorithm>
#include <cstdint>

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
// Above this many (listed id, header) pairs, names sent in full are looked
// up among the listed ones by hash instead of compared with each.
constexpr std::size_t kPairwiseChecks = 1024;

// Decimal digits of `n`.
std::size_t DecimalDigits(std::size_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

// `bytes` and the bytes of `header`'s line (name, value, ": " and CRLF),
// saturated: the caller's lengths may be anything.
std::size_t AddLine(std::size_t bytes, HeaderView header) {
  const std::size_t line =
      header.name.size() + header.value.size() + kLineOverhead;
  return line < SIZE_MAX - bytes ? bytes + line : SIZE_MAX;
}

template <typename T>
void ClearScratch(std::vector<T>& v) {
  if (v.capacity() > kKeptItems) {
    std::vector<T>().swap(v);
  } else {
    v.clear();
  }
}

}  // namespace

ConnectionCore::ConnectionCore(const Policy& policy)
    : policy_(policy), churn_(policy.churn_limit), filter_(policy) {}

ConnectionCore::Scan ConnectionCore::ScanRequest(const HeaderView* headers,
                                                 std::size_t n) {
  Scan scan;
  for (std::size_t i = 0; i < n; ++i) {
    const RequestName name = ClassifyRequestName(headers[i].name);
    if (name == RequestName::kOther || name == RequestName::kProxy) {
      scan.full_bytes = AddLine(scan.full_bytes, headers[i]);
      scan.proxy = scan.proxy || name == RequestName::kProxy;
      continue;
    }
    if (scan.protocol_headers++ == 0) scan.first_protocol_at = i;
    scan.last_protocol_at = i;
    switch (name) {
      case RequestName::kOffer:
        scan.offer = scan.offer || TrimBlanks(headers[i].value) == kOfferValue;
        break;
      case RequestName::kEntries:
        if (scan.entries++ == 0) scan.entries_at = i;
        break;
      case RequestName::kStop:
        scan.stop = true;
        break;
      default:
        break;
    }
  }
  return scan;
}

namespace {

// The texts of ConnectionCore::Rejection, in its order (kNone first).
constexpr const char* kRejectionTexts[] = {
    "",
    "entries without state",
    "entries beside a stop",
    "two entries headers",
    "through a proxy",
    "malformed entries",
    "unknown dictionary id",
    "unknown id",
    "too many ids",
    "expansion too large",
    "name sent in full and as id",
};

}  // namespace

const char* ConnectionCore::reject_reason() const {
  return kRejectionTexts[static_cast<std::size_t>(rejection_)];
}

const char* ConnectionCore::RejectionText(std::size_t i) {
  constexpr std::size_t kCount =
      sizeof kRejectionTexts / sizeof kRejectionTexts[0];
  static_assert(kCount == static_cast<std::size_t>(Rejection::kLast) + 1,
                "one text per rejection");
  return i < kCount - 1 ? kRejectionTexts[i + 1] : nullptr;
}

void ConnectionCore::Forget() {
  owed_ = Owed::kNothing;
  rejection_ = Rejection::kNone;
  decoded_ids_ = 0;
  staged_.Clear();
  ClearScratch(items_);
  ClearScratch(listed_ids_);
}

RequestKind ConnectionCore::Decode(const HeaderView* headers, std::size_t n) {
  Forget();
  const Scan scan = ScanRequest(headers, n);

  if (scan.stop) {
    // An entries header beside the stop can no longer be expanded.
    DropState();
    if (scan.entries > 0) return Reject(Rejection::kEntriesBesideStop);
    ListItems(headers, n, scan, false);
    return RequestKind::kClientStop;
  }
  if (scan.proxy) {
    // The connection may carry other clients' requests too: no state may
    // serve it, now or later.
    DropState();
    if (scan.entries > 0) return Reject(Rejection::kThroughProxy);
    ListItems(headers, n, scan, false);
    return scan.offer ? RequestKind::kOffer : RequestKind::kPlain;
  }
  if (scan.entries > 0) {
    if (scan.entries > 1) return Reject(Rejection::kTwoEntriesHeaders);
    uint64_t listed_bits = 0;
    const Rejection rejection = Expand(headers, n, scan, &listed_bits);
    if (rejection != Rejection::kNone) return Reject(rejection);
    // Our client sends a name all as ids or all in full.
    if (SentInFullAndAsId(headers, n, listed_bits)) {
      return Reject(Rejection::kInFullAndAsId);
    }
    decoded_ids_ = static_cast<uint32_t>(listed_ids_.size());
    ListItems(headers, n, scan, true);
    ChooseIds(headers, false);
    owed_ = Owed::kNewIdsOnly;
    return RequestKind::kCompressed;
  }
  if (scan.offer) {
    // Our client offers only on a new connection: an offer on an active
    // one comes from another client, which gets a state of its own.
    const bool again = phase_ == Phase::kActive && !stop_pending_;
    if (again) DropState();
    if (again || phase_ == Phase::kFresh) Activate();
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

RequestKind ConnectionCore::Reject(Rejection rejection) {
  rejection_ = rejection;
  DropState();
  items_.clear();
  owed_ = Owed::kRejection;
  return RequestKind::kRejected;
}

ConnectionCore::Rejection ConnectionCore::Expand(const HeaderView* headers,
                                                 std::size_t n,
                                                 const Scan& scan,
                                                 uint64_t* listed_bits) {
  if (phase_ != Phase::kActive) return Rejection::kWithoutState;
  const EntriesParts parts = SplitEntries(headers[scan.entries_at].value);
  if (parts.dictionary_id != dictionary_id_)
    return Rejection::kUnknownDictionaryId;
  // The expanded request may hold no more lines and bytes than a head the
  // server reads in full: the client lists an id once per header it
  // removed, so what it builds from such a head always fits, however often
  // it repeats a header, and a hostile list costs no more than that head.
  const std::size_t full_lines = n - scan.protocol_headers;
  std::size_t max_ids = SIZE_MAX;
  if (policy_.max_header_lines != 0) {
    max_ids = policy_.max_header_lines > full_lines
                  ? policy_.max_header_lines - full_lines
                  : 0;
  }
  const uint32_t given = static_cast<uint32_t>(table_.size());
  switch (
      ParseIds(parts.ids, first_id_, first_id_ + given, max_ids, listed_ids_)) {
    case IdsResult::kOk:
      break;
    case IdsResult::kMalformed:
      return Rejection::kMalformed;
    case IdsResult::kUnknownId:
      return Rejection::kUnknownId;
    case IdsResult::kTooMany:
      return Rejection::kTooManyIds;
  }
  // The table holds under 2^31 bytes of pairs and fewer than 2^32 ids are
  // listed: the sum stays below 2^63.
  std::size_t pair_bytes = 0;
  uint64_t bits = 0;
  for (uint32_t id : listed_ids_) {
    pair_bytes += table_.PairBytesOf(id) + kLineOverhead;
    bits |= table_.NameBitOf(id);
  }
  if (policy_.max_head_bytes != 0 &&
      (pair_bytes > policy_.max_head_bytes ||
       scan.full_bytes > policy_.max_head_bytes - pair_bytes)) {
    return Rejection::kTooLarge;
  }
  *listed_bits = bits;
  return Rejection::kNone;
}

bool ConnectionCore::SentInFullAndAsId(const HeaderView* headers, std::size_t n,
                                       uint64_t listed_bits) {
  // Most names have no listed name's NameBit(): they are passed at once.
  auto may_match = [listed_bits](std::string_view name) {
    return (listed_bits & NameBit(name)) != 0;
  };
  if (listed_ids_.size() * n <= kPairwiseChecks) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!may_match(headers[i].name)) continue;
      for (uint32_t id : listed_ids_) {
        if (EqualsIgnoringCase(table_.Get(id).name, headers[i].name)) {
          return true;
        }
      }
    }
    return false;
  }
  // Long requests: the listed names by hash, each header looked up.
  std::vector<std::pair<uint64_t, uint32_t>> listed_names;
  listed_names.reserve(listed_ids_.size());
  for (uint32_t id : listed_ids_) {
    listed_names.emplace_back(HashName(table_.Get(id).name), id);
  }
  std::sort(listed_names.begin(), listed_names.end());
  bool found = false;
  for (std::size_t i = 0; i < n && !found; ++i) {
    const std::string_view name = headers[i].name;
    if (!may_match(name)) continue;
    const uint64_t hash = HashName(name);
    auto it = std::lower_bound(listed_names.begin(), listed_names.end(), hash,
                               [](const std::pair<uint64_t, uint32_t>& entry,
                                  uint64_t h) { return entry.first < h; });
    for (; it != listed_names.end() && it->first == hash && !found; ++it) {
      found = EqualsIgnoringCase(table_.Get(it->second).name, name);
    }
  }
  return found;
}

void ConnectionCore::ListItems(const HeaderView* headers, std::size_t n,
                               const Scan& scan, bool expand) {
  unchanged_ = scan.protocol_headers == 0;
  items_.reserve(n + (expand ? listed_ids_.size() : 0));
  for (std::size_t i = 0; i < n; ++i) {
    if (!unchanged_ && i >= scan.first_protocol_at &&
        i <= scan.last_protocol_at &&
        ClassifyName(headers[i].name) != ProtocolName::kNone) {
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
  filter_.Choose(headers, items_, offer, table_, first_id_,
                 dictionary_id_.size(), churn_, staged_);
}

void ConnectionCore::Activate() {
  if (IsValidDictionaryId(policy_.dictionary_id)) {
    dictionary_id_ = policy_.dictionary_id;
  } else if (!DrawDictionaryId(dictionary_id_)) {
    // Without an id no client can be told apart: no protocol here.
    DropState();
    return;
  }
  phase_ = Phase::kActive;
}

void ConnectionCore::DropState() {
  phase_ = Phase::kStopped;
  stop_pending_ = false;
  // Ids are never given twice on a connection.
  first_id_ += static_cast<uint32_t>(table_.size());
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
  // One allocation each for the answer and the table, of the sizes that
  // appending pair by pair would reach.
  std::size_t answer_capacity = answer_.capacity();
  std::size_t answer_size = 0;
  const uint32_t next_id = first_id_ + static_cast<uint32_t>(table_.size());
  for (std::size_t i = 0; i < staged_.size(); ++i) {
    const HeaderView pair = staged_.Get(i);
    const std::size_t pieces[] = {DecimalDigits(next_id + i) + 1,
                                  pair.name.size(), 2};
    for (std::size_t piece : pieces) {
      answer_capacity =
          GrownStringCapacity(answer_capacity, answer_size, piece);
      answer_size += piece;
    }
  }
  answer_capacity =
      GrownStringCapacity(answer_capacity, answer_size, dictionary_id_.size());
  answer_.reserve(answer_capacity);
  table_.Reserve(staged_);

  char number[16];
  for (std::size_t i = 0; i < staged_.size(); ++i) {
    HeaderView pair = staged_.Get(i);
    const uint32_t id =
        first_id_ + table_.Add(pair.name, pair.value, staged_.hash(i));
    char* end = number + sizeof(number);
    char* begin = end;
    *--begin = '=';
    uint32_t rest = id;
    do {
      *--begin = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    answer_.append(begin, static_cast<std::size_t>(end - begin));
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

std::size_t ConnectionCore::MostMemory(std::size_t max_dictionary) {
  // The scratch kept between requests is capped (ClearScratch(),
  // StagedPairs::Clear()); the answer is one dictionary line at most, in a
  // string that grew to at most twice that. The dictionary id is short
  // enough to need no heap.
  return sizeof(ConnectionCore) + IdTable::MostMemory(max_dictionary) +
         ChurnTracker::MostMemory() + PolicyFilter::MostKeptMemory() +
         StagedPairs::MostKeptMemory() + kKeptItems * sizeof(DecodedItem) +
         kKeptItems * sizeof(uint32_t) + 2 * kMaxDictionaryLine + 1;
}

std::size_t ConnectionCore::MemoryUsage() const {
  return sizeof(ConnectionCore) + StringHeap(dictionary_id_) +
         table_.MemoryUsage() + churn_.MemoryUsage() + filter_.MemoryUsage() +
         staged_.MemoryUsage() + items_.capacity() * sizeof(DecodedItem) +
         listed_ids_.capacity() * sizeof(uint32_t) + StringHeap(answer_);
}

}  // namespace tambex_server

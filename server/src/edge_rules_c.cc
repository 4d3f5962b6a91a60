// The C interface of the edge rules: the reasons and their log limiter,
// the status counters, the memory budget's arithmetic, the peer list, and
// the protocol's names. The reserve of a state, which needs the
// connection's own layout, is in tambex_server_c.cc.

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "ascii.h"
#include "peer_list.h"
#include "protocol_names.h"
#include "rejection_reasons.h"
#include "status_counters.h"
#include "tambex_server/tambex_server.h"

// Holds the C++ peer list behind a pointer that C code can carry without knowing its layout.
// tambex_server_peers_new() makes it and tambex_server_peers_free() ends it, the list with it.
struct tambex_server_peers {
  tambex_server::PeerList list;
};

namespace {

// Null passes only with length zero: (null, 0) is an empty string, (null, 5) is refused. Callers
// test this before View(), which would otherwise span memory from a null pointer.
bool IsString(const char* s, size_t len) { return s != nullptr || len == 0; }

// Length zero drops `s` altogether, so an empty string looks the same to the core whether its
// pointer was null or not.
std::string_view View(const char* s, size_t len) {
  return len == 0 ? std::string_view() : std::string_view(s, len);
}

}  // namespace

extern "C" {

tambex_server_name tambex_server_classify_name(const char* name, size_t len) {
  if (!IsString(name, len)) return TAMBEX_SERVER_NAME_NONE;
  switch (tambex_server::ClassifyName(View(name, len))) {
    case tambex_server::ProtocolName::kOffer:
      return TAMBEX_SERVER_NAME_OFFER;
    case tambex_server::ProtocolName::kEntries:
      return TAMBEX_SERVER_NAME_ENTRIES;
    case tambex_server::ProtocolName::kStop:
      return TAMBEX_SERVER_NAME_STOP;
    case tambex_server::ProtocolName::kDictionary:
      return TAMBEX_SERVER_NAME_DICTIONARY;
    default:
      return TAMBEX_SERVER_NAME_NONE;
  }
}

// data() carries no length, so a C caller finds the end of the text only if the constant views a
// null-terminated string.
const char* tambex_server_name_text(tambex_server_name which) {
  switch (which) {
    case TAMBEX_SERVER_NAME_OFFER:
      return tambex_server::kOfferHeader.data();
    case TAMBEX_SERVER_NAME_ENTRIES:
      return tambex_server::kEntriesHeader.data();
    case TAMBEX_SERVER_NAME_STOP:
      return tambex_server::kStopHeader.data();
    case TAMBEX_SERVER_NAME_DICTIONARY:
      return tambex_server::kDictionaryHeader.data();
    default:
      return "";
  }
}

int tambex_server_is_proxy_header(const char* name, size_t len) {
  if (!IsString(name, len)) return 0;
  return tambex_server::ClassifyRequestName(View(name, len)) ==
                 tambex_server::RequestName::kProxy
             ? 1
             : 0;
}

int tambex_server_is_token(const char* name, size_t len) {
  if (!IsString(name, len)) return 0;
  return tambex_server::IsToken(View(name, len)) ? 1 : 0;
}

const char* tambex_server_result_text(tambex_server_result result) {
  switch (result) {
    case TAMBEX_SERVER_PLAIN:
      return "plain";
    case TAMBEX_SERVER_OFFER:
      return "offer";
    case TAMBEX_SERVER_COMPRESSED:
      return "compressed";
    case TAMBEX_SERVER_CLIENT_STOP:
      return "stop";
    case TAMBEX_SERVER_REJECTED:
      return "rejected";
    default:
      return "";
  }
}

size_t tambex_server_reason_count(void) { return tambex_server::kReasonCount; }

// Points into the shared table, so the caller must not free it. Null past the end lets a loop run
// without asking for the count.
const tambex_server_reason* tambex_server_reason_at(size_t i) {
  return i < tambex_server::kReasonCount ? &tambex_server::kReasons[i]
                                         : nullptr;
}

// -1 also answers a null `text` with a nonzero length; an empty text is still looked up.
long tambex_server_reason_find(const char* text, size_t len) {
  if (!IsString(text, len)) return -1;
  return tambex_server::FindReason(View(text, len));
}

tambex_server_log_level tambex_server_log_level_for(
    tambex_server_log_limit* limits, size_t reason, long long now,
    unsigned long* quiet) {
  return tambex_server::LevelFor(limits, reason, now, quiet);
}

size_t tambex_server_stats_values(void) { return tambex_server::StatCount(); }

const tambex_server_metric* tambex_server_stat_at(size_t i) {
  return tambex_server::StatAt(i);
}

void tambex_server_stats_add(tambex_server_stat* slot, size_t i, long long n) {
  tambex_server::AddStat(slot, i, n);
}

void tambex_server_stats_take(tambex_server_stat* slot) {
  tambex_server::TakeSlot(slot);
}

void tambex_server_stats_sum(tambex_server_stat* total,
                             const tambex_server_stat* slot) {
  tambex_server::SumSlot(total, slot);
}

size_t tambex_server_stats_render_max(void) {
  return tambex_server::MaxRenderedStats();
}

// Returns the full length whether or not anything was copied, so a null `out` measures the text.
// The copy is all or nothing, and no terminating null is added: the caller must use the returned
// length, and must compare it with `cap` before reading `out`.
size_t tambex_server_stats_render(const tambex_server_stat* total, char* out,
                                  size_t cap) {
  if (total == nullptr) return 0;
  std::string text;
  text.reserve(tambex_server::MaxRenderedStats());
  tambex_server::RenderStats(total, &text);
  if (out != nullptr && text.size() <= cap) {
    std::memcpy(out, text.data(), text.size());
  }
  return text.size();
}

// Swaps the caller's earlier charge for `reserve` if the total stays within the limit; a refusal
// changes nothing. `*charged` must already be part of `held`, or the unsigned subtraction wraps.
// With limit 100, held 90 and charged 30, the others hold 60, so a reserve of 35 fits and held
// becomes 95.
int tambex_server_budget_admit(tambex_server_budget* budget, size_t reserve,
                               size_t* charged) {
  if (budget == nullptr || charged == nullptr) return 0;
  const size_t held = budget->held - *charged;
  // The first test keeps `limit - held` from wrapping; comparing with that difference avoids a sum
  // `held + reserve` that could overflow.
  if (held > budget->limit || reserve > budget->limit - held) return 0;
  budget->held = held + reserve;
  *charged = reserve;
  return 1;
}

// Unlike admission this cannot refuse, so held may pass the limit. The reserve is the floor:
// continuing the example above, now 50 charges 50 and held becomes 110, while now 20 keeps the
// charge at 35.
void tambex_server_budget_charge(tambex_server_budget* budget, size_t* charged,
                                 size_t reserve, size_t now) {
  if (budget == nullptr || charged == nullptr) return;
  const size_t cost = now > reserve ? now : reserve;
  budget->held = budget->held - *charged + cost;
  *charged = cost;
}

// Exactly at the limit is not over, in step with admission, which may fill the budget completely.
int tambex_server_budget_over(const tambex_server_budget* budget) {
  return budget != nullptr && budget->held > budget->limit ? 1 : 0;
}

// Null when the allocation fails, since nothrow returns it in place of an exception.
tambex_server_peers* tambex_server_peers_new(void) {
  return new (std::nothrow) tambex_server_peers;
}

void tambex_server_peers_free(tambex_server_peers* peers) { delete peers; }

// 0 when added, 1 when added masked, -1 when refused. Text longer than 64 bytes is refused before
// the list sees it.
int tambex_server_peers_add(tambex_server_peers* peers, const char* text,
                            size_t len) {
  if (peers == nullptr || !IsString(text, len) || len > 64) return -1;
  switch (peers->list.Add(View(text, len))) {
    case tambex_server::PeerList::Added::kAdded:
      return 0;
    case tambex_server::PeerList::Added::kAddedMasked:
      return 1;
    default:
      return -1;
  }
}

// A null list matches no address.
int tambex_server_peers_match(const tambex_server_peers* peers,
                              const void* addr, size_t addr_len) {
  if (peers == nullptr) return 0;
  return peers->list.Match(addr, addr_len) ? 1 : 0;
}

}  // extern "C"

// The C interface: opaque structs around the C++ policy and the connection
// core, with (pointer, length) strings.

#include "tambex_server/tambex_server.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ascii.h"
#include "connection_core.h"
#include "header_view.h"
#include "private_cache_control.h"
#include "protocol_names.h"
#include "tambex_server/policy.h"
#include "tambex_server/server_connection.h"

namespace {

// A policy's settings as connections take them. A snapshot never changes
// once a policy has published it: a setting builds a new snapshot and
// publishes that, so a connection's settings can never change under it,
// and the snapshots cost nothing to share. Counted by its holders (the
// policy that publishes it, and every connection made from it). Allocated
// with nothrow new, so that creating a policy or a connection can fail
// softly.
struct Snapshot {
  tambex_server::Policy policy;
  std::atomic<long> holders{1};
};

Snapshot* Hold(Snapshot* snapshot) {
  snapshot->holders.fetch_add(1, std::memory_order_relaxed);
  return snapshot;
}

void Release(Snapshot* snapshot) {
  if (snapshot->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete snapshot;
  }
}

}  // namespace

// Connections are made from the published snapshot while a setting may
// publish another on a different thread; nobody waits for anybody.
// tambex_server_conn_new() counts itself in `taking` while it reads the
// pointer and holds what it read. A setting publishes its snapshot first
// and then lets go of the old one only when nobody is taking: anyone who
// starts later reads the new pointer. An old snapshot that someone may be
// taking is kept until a later setting finds nobody taking, or the policy
// is freed. Settings themselves are changed one at a time: `changing`
// turns away a second one that comes while the first runs.
struct tambex_server_policy {
  explicit tambex_server_policy(Snapshot* first) : current(first) {}
  ~tambex_server_policy() {
    Release(current.load(std::memory_order_relaxed));
    ReleaseRetired();
  }
  tambex_server_policy(const tambex_server_policy&) = delete;
  tambex_server_policy& operator=(const tambex_server_policy&) = delete;

  // The published snapshot, held for the caller.
  Snapshot* Take() const {
    taking.fetch_add(1, std::memory_order_seq_cst);
    Snapshot* snapshot = Hold(current.load(std::memory_order_seq_cst));
    taking.fetch_sub(1, std::memory_order_release);
    return snapshot;
  }

  // Applies `change` to a copy of the settings and publishes it; false,
  // with nothing changed, when another setting of this policy is being
  // changed on another thread at the moment or there is no memory.
  template <typename Change>
  bool Set(Change change) {
    if (changing.exchange(true, std::memory_order_acquire)) return false;
    Snapshot* old = current.load(std::memory_order_relaxed);
    Snapshot* next = new (std::nothrow) Snapshot{old->policy};
    if (next != nullptr) {
      change(next->policy);
      current.store(next, std::memory_order_seq_cst);
      retired.push_back(old);
      if (taking.load(std::memory_order_seq_cst) == 0) ReleaseRetired();
    }
    changing.store(false, std::memory_order_release);
    return next != nullptr;
  }

  void ReleaseRetired() {
    for (Snapshot* snapshot : retired) Release(snapshot);
    retired.clear();
  }

  std::atomic<Snapshot*> current;
  mutable std::atomic<long> taking{0};
  std::atomic<bool> changing{false};
  // Old snapshots someone may still be taking; touched only by the setting
  // that holds `changing`, and by the destructor.
  std::vector<Snapshot*> retired;
};

struct tambex_server_conn {
  explicit tambex_server_conn(Snapshot* held)
      : snapshot(held), core(held->policy) {}
  ~tambex_server_conn() { Release(snapshot); }
  tambex_server_conn(const tambex_server_conn&) = delete;
  tambex_server_conn& operator=(const tambex_server_conn&) = delete;

  // The policy as it was when the connection was created; the core refers
  // to it, and it never changes.
  Snapshot* const snapshot;
  tambex_server::ConnectionCore core;
  // The request last decoded, as the caller gave it: passed-through
  // headers are handed back with the caller's own pointers.
  std::vector<tambex_server::HeaderView> views;
};

namespace {

constexpr size_t kKeptViews = 256;
// The most headers one request may have, and the longest string the
// interface accepts: no request a server reads comes near either, and
// within them no count or sum of lengths can overflow.
constexpr size_t kMaxRequestHeaders = size_t{1} << 20;
constexpr size_t kMaxStringLength = 0xFFFFFFFF;
// The largest per-connection bound the C interface accepts.
constexpr size_t kMaxDictionaryBound = 65536;
// The largest limits on an expanded head it accepts.
constexpr size_t kMaxHeadLines = 65536;
constexpr size_t kMaxHeadBytes = size_t{16} << 20;

// Whether (data, len) can be a string: null only when empty, and within
// the longest length accepted.
bool IsString(const char* data, size_t len) {
  return len <= kMaxStringLength && (data != nullptr || len == 0);
}

// The caller's bytes in place: a header passed through is handed back with
// the very pointers it came with, empty strings included. (data, len) must
// pass IsString().
std::string_view View(const char* data, size_t len) {
  return data == nullptr ? std::string_view() : std::string_view(data, len);
}

tambex_server_header ToC(tambex_server::HeaderView view) {
  return tambex_server_header{view.name.data(), view.name.size(),
                              view.value.data(), view.value.size()};
}

}  // namespace

extern "C" {

tambex_server_policy* tambex_server_policy_new(void) {
  // The default policy allocates nothing of its own.
  Snapshot* snapshot = new (std::nothrow) Snapshot{};
  if (snapshot == nullptr) return nullptr;
  tambex_server_policy* policy =
      new (std::nothrow) tambex_server_policy(snapshot);
  if (policy == nullptr) Release(snapshot);
  return policy;
}

void tambex_server_policy_free(tambex_server_policy* policy) { delete policy; }

int tambex_server_policy_never_id(tambex_server_policy* policy,
                                  const char* name, size_t len) {
  if (policy == nullptr || name == nullptr) return -1;
  // Such a name never gets an id anyway: nothing to keep, nothing read.
  if (len > tambex_server::kMaxIdNameLength) return 0;
  const std::string_view view(name, len);
  if (!tambex_server::IsToken(view)) return -1;
  return policy->Set([view](tambex_server::Policy& settings) {
    settings.never_id.emplace_back(view);
  })
             ? 0
             : -1;
}

int tambex_server_policy_max_dictionary(tambex_server_policy* policy,
                                        size_t bytes) {
  if (policy == nullptr || bytes == 0 || bytes > kMaxDictionaryBound) {
    return -1;
  }
  return policy->Set([bytes](tambex_server::Policy& settings) {
    settings.max_dictionary_bytes = bytes;
  })
             ? 0
             : -1;
}

int tambex_server_policy_max_head(tambex_server_policy* policy, size_t lines,
                                  size_t bytes) {
  if (policy == nullptr || lines == 0 || lines > kMaxHeadLines || bytes == 0 ||
      bytes > kMaxHeadBytes) {
    return -1;
  }
  return policy->Set([lines, bytes](tambex_server::Policy& settings) {
    settings.max_header_lines = lines;
    settings.max_head_bytes = bytes;
  })
             ? 0
             : -1;
}

int tambex_server_policy_dictionary_id(tambex_server_policy* policy,
                                       const char* id, size_t len) {
  if (policy == nullptr || id == nullptr) return -1;
  // Checked before anything is copied: a valid id is a few bytes.
  if (len > tambex_server::kMaxDictionaryIdLength) return -1;
  std::string text(id, len);
  if (!tambex_server::IsValidDictionaryId(text)) return -1;
  return policy->Set([&text](tambex_server::Policy& settings) {
    settings.dictionary_id = std::move(text);
  })
             ? 0
             : -1;
}

tambex_server_conn* tambex_server_conn_new(const tambex_server_policy* policy,
                                           unsigned long long /*seed*/) {
  if (policy == nullptr) return nullptr;
  Snapshot* held = policy->Take();
  tambex_server_conn* conn = new (std::nothrow) tambex_server_conn(held);
  if (conn == nullptr) Release(held);
  return conn;
}

tambex_server_conn* tambex_server_conn_new_after(
    const tambex_server_policy* policy, const tambex_server_conn* previous) {
  if (previous == nullptr) return nullptr;
  return tambex_server_conn_new_counting_from(policy, previous->core.next_id());
}

unsigned long tambex_server_conn_next_id(const tambex_server_conn* conn) {
  return conn == nullptr ? 0 : conn->core.next_id();
}

tambex_server_conn* tambex_server_conn_new_counting_from(
    const tambex_server_policy* policy, unsigned long next_id) {
  if (next_id > UINT32_MAX) return nullptr;
  tambex_server_conn* conn = tambex_server_conn_new(policy, 0);
  if (conn != nullptr) conn->core.CountIdsFrom(static_cast<uint32_t>(next_id));
  return conn;
}

void tambex_server_conn_free(tambex_server_conn* conn) { delete conn; }

namespace {

// Forgets the last request's views; a long request's memory goes with them.
void ReleaseViews(tambex_server_conn* conn) {
  if (conn->views.capacity() > kKeptViews) {
    std::vector<tambex_server::HeaderView>().swap(conn->views);
  } else {
    conn->views.clear();
  }
}

}  // namespace

tambex_server_result tambex_server_decode(tambex_server_conn* conn,
                                          const tambex_server_header* headers,
                                          size_t n) {
  if (conn == nullptr) return TAMBEX_SERVER_ERROR;
  ReleaseViews(conn);
  // Each count and string is checked before it is used or room is made
  // for it.
  bool request = n == 0 || (headers != nullptr && n <= kMaxRequestHeaders);
  if (request) conn->views.reserve(n);
  for (size_t i = 0; request && i < n; ++i) {
    const tambex_server_header& h = headers[i];
    request = IsString(h.name, h.name_len) && IsString(h.value, h.value_len);
    if (!request) break;
    conn->views.push_back(tambex_server::HeaderView{
        View(h.name, h.name_len), View(h.value, h.value_len)});
  }
  if (!request) {
    ReleaseViews(conn);
    conn->core.Forget();
    return TAMBEX_SERVER_ERROR;
  }
  tambex_server::RequestKind kind =
      conn->core.Decode(conn->views.data(), conn->views.size());
  if (kind == tambex_server::RequestKind::kRejected) conn->views.clear();
  return static_cast<tambex_server_result>(kind);
}

size_t tambex_server_decoded_count(const tambex_server_conn* conn) {
  if (conn == nullptr) return 0;
  return conn->core.items().size();
}

int tambex_server_decoded_header(const tambex_server_conn* conn, size_t i,
                                 tambex_server_header* out, long* source) {
  if (conn == nullptr || out == nullptr) return -1;
  const auto& items = conn->core.items();
  if (i >= items.size()) return -1;
  const tambex_server::DecodedItem& item = items[i];
  if (item.source >= 0) {
    *out = ToC(conn->views[static_cast<size_t>(item.source)]);
    if (source != nullptr) *source = static_cast<long>(item.source);
  } else {
    *out = ToC(conn->core.Pair(item.id));
    if (source != nullptr) *source = -1;
  }
  return 0;
}

int tambex_server_encode(tambex_server_conn* conn, tambex_server_header* out) {
  std::string_view name, value;
  if (conn == nullptr) return 0;
  // The decoded request's pointers end here: an idle connection keeps
  // nothing in proportion to its last request.
  ReleaseViews(conn);
  if (!conn->core.Encode(&name, &value)) return 0;
  if (out != nullptr) *out = ToC(tambex_server::HeaderView{name, value});
  return 1;
}

const char* tambex_server_reject_reason(const tambex_server_conn* conn) {
  if (conn == nullptr) return "";
  return conn->core.reject_reason();
}

const char* tambex_server_reject_reason_at(size_t i) {
  return tambex_server::ConnectionCore::RejectionText(i);
}

size_t tambex_server_decoded_ids(const tambex_server_conn* conn) {
  if (conn == nullptr) return 0;
  return conn->core.decoded_ids();
}

tambex_server_header tambex_server_rejection_header(void) {
  return ToC(tambex_server::HeaderView{tambex_server::kStopHeader,
                                       tambex_server::kRejectStopValue});
}

void tambex_server_stop(tambex_server_conn* conn) {
  if (conn != nullptr) conn->core.Stop();
}

int tambex_server_is_protocol_header(const char* name, size_t len) {
  if (!IsString(name, len)) return 0;
  return tambex_server::ClassifyName(View(name, len)) !=
                 tambex_server::ProtocolName::kNone
             ? 1
             : 0;
}

size_t tambex_server_conn_memory(const tambex_server_conn* conn) {
  if (conn == nullptr) return 0;
  return sizeof(tambex_server_conn) - sizeof(tambex_server::ConnectionCore) +
         conn->core.MemoryUsage() +
         conn->views.capacity() * sizeof(tambex_server::HeaderView);
}

int tambex_server_conn_active(const tambex_server_conn* conn) {
  return conn != nullptr && conn->core.active() ? 1 : 0;
}

size_t tambex_server_policy_state_reserve(const tambex_server_policy* policy) {
  if (policy == nullptr) return 0;
  Snapshot* snapshot = policy->Take();
  const size_t bound = snapshot->policy.max_dictionary_bytes;
  Release(snapshot);
  // What tambex_server_conn_memory() adds to the core's, with the views
  // kept between requests.
  return sizeof(tambex_server_conn) - sizeof(tambex_server::ConnectionCore) +
         tambex_server::ConnectionCore::MostMemory(bound) +
         kKeptViews * sizeof(tambex_server::HeaderView);
}

size_t tambex_server_private_cache_control(const tambex_server_header* headers,
                                           size_t n, char* out, size_t cap) {
  if (headers == nullptr && n != 0) return 0;
  std::string value;
  for (size_t i = 0; i < n; ++i) {
    const tambex_server_header& h = headers[i];
    if ((h.name == nullptr && h.name_len != 0) ||
        (h.value == nullptr && h.value_len != 0)) {
      return 0;
    }
    if (tambex_server::EqualsIgnoringCase(View(h.name, h.name_len),
                                          "Cache-Control")) {
      tambex_server::AppendKeptDirectives(View(h.value, h.value_len), &value);
    }
  }
  tambex_server::FinishPrivate(&value);
  if (out != nullptr && value.size() <= cap) {
    std::memcpy(out, value.data(), value.size());
  }
  return value.size();
}

}  // extern "C"

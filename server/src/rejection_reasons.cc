#include "rejection_reasons.h"

namespace tambex_server {

namespace {

constexpr tambex_server_reason Row(std::string_view text,
                                   tambex_server_log_level level,
                                   int from_decode, int rejects = 1) {
  return tambex_server_reason{text.data(), text.size(), level, from_decode,
                              rejects};
}

constexpr tambex_server_log_level kInfo = TAMBEX_SERVER_LOG_INFO;
constexpr tambex_server_log_level kWarn = TAMBEX_SERVER_LOG_WARN;

}  // namespace

const tambex_server_reason kReasons[kReasonCount] = {
    // The usual: no state to expand with, as after a reload, a restart or
    // a closed keep-alive connection.
    Row("entries without state", kInfo, 1),
    // The request in full meets the same limit of the server, which
    // servers log at info themselves.
    Row("expanded line too long", kInfo, 0),
    Row("expanded head too large", kInfo, 0),
    Row("expanded head has too many lines", kInfo, 0),
    // A client that does not speak the protocol as it is spoken.
    Row("entries beside a stop", kWarn, 1),
    Row("two entries headers", kWarn, 1),
    Row("malformed entries", kWarn, 1),
    Row("unknown dictionary id", kWarn, 1),
    Row("unknown id", kWarn, 1),
    Row("too many ids", kWarn, 1),
    Row("expansion too large", kWarn, 1),
    Row("name sent in full and as id", kWarn, 1),
    Row("expanded line invalid", kWarn, 0),
    // A hop that carries several clients on one connection.
    Row("through a proxy", kWarn, 1),
    Row("shared connection", kWarn, 0),
    Row("another server block", kWarn, 0),
    // The server itself: a state that cannot be made (out of memory), a
    // limit on header lines it has but cannot read.
    Row("no state", kWarn, 0),
    Row("max_headers unreadable", kWarn, 0),
    // Not a rejection: an offer answered without a dictionary, or an
    // answer sent without its new ids, because the process's states hold
    // its memory budget. The request is served.
    Row("worker memory", kInfo, 0, 0),
};

static_assert(sizeof(kReasons) / sizeof(kReasons[0]) == kReasonCount,
              "every row of the table is filled in");

long FindReason(std::string_view text) {
  for (std::size_t i = 0; i < kReasonCount; ++i) {
    if (std::string_view(kReasons[i].text, kReasons[i].len) == text) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

tambex_server_log_level LevelFor(tambex_server_log_limit* limits,
                                 std::size_t reason, long long now,
                                 unsigned long* quiet) {
  if (quiet != nullptr) *quiet = 0;
  if (limits == nullptr || reason >= kReasonCount) return kWarn;
  if (kReasons[reason].level != kWarn) return kReasons[reason].level;
  tambex_server_log_limit& limit = limits[reason];
  if (limit.warned && now - limit.warned_at < TAMBEX_SERVER_WARN_EVERY) {
    ++limit.quiet;
    return kInfo;
  }
  if (quiet != nullptr) *quiet = limit.quiet;
  limit.quiet = 0;
  limit.warned_at = now;
  limit.warned = 1;
  return kWarn;
}

}  // namespace tambex_server

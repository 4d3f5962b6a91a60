/*
 * Describes the values of a slot and turns their sums into Prometheus text. An index means the
 * same thing everywhere: the fixed values come first, then one row for each rejection reason in
 * the order of kReasons. SumSlot() adds slots into a total, which RenderStats() then prints by
 * walking StatAt() in index order. That order matters, because a row without help text belongs to
 * the metric described above it.
 */
#include "status_counters.h"

#include <cstring>
#include <vector>

#include "rejection_reasons.h"

namespace tambex_server {

namespace {

constexpr tambex_server_metric kFixed[] = {
    {"tambex_connections_total", "",
     "Client connections that offered the "
     "protocol.",
     0},
    {"tambex_offers_answered_total", "", "Offers answered with a dictionary.",
     0},
    {"tambex_compressed_requests_total", "",
     "Compressed requests expanded and passed on.", 0},
    {"tambex_expanded_ids_total", "",
     "Ids that compressed requests listed and were expanded.", 0},
    {"tambex_expanded_header_bytes_total", "",
     "Bytes of the request header lines expanded from ids.", 0},
    {"tambex_entries_header_bytes_total", "",
     "Bytes of the entries header lines they came in; request header bytes "
     "saved = expanded - entries.",
     0},
    {"tambex_answer_header_bytes_total", "",
     "Bytes of the protocol header lines added to responses.", 0},
    {"tambex_stops_total", "by=\"client\"",
     "Stops of the protocol on a connection, by the client or by the "
     "module (a pipelined request).",
     0},
    {"tambex_stops_total", "by=\"server\"", "", 0},
    {"tambex_connections_with_state", "",
     "Client connections with protocol state now, stopped ones included.", 1},
};
constexpr std::size_t kFixedCount = sizeof(kFixed) / sizeof(kFixed[0]);
static_assert(kFixedCount == TAMBEX_SERVER_STAT_REJECTED,
              "the fixed values come before the rejections");

constexpr char kRejectedName[] = "tambex_rejected_requests_total";
constexpr char kRejectedHelp[] =
    "Compressed requests answered 400 with the stop, by reason.";
// The longest decimal text of a 64-bit value.
constexpr std::size_t kValueDigits = 20;

// The rejection rows' descriptions, with their labels, built once.
struct RejectedRows {
  RejectedRows() {
    // The rows keep c_str() pointers into these strings. All labels are therefore built before the
    // first row takes a pointer, and none may be added or changed later: a reallocation would
    // leave the rows dangling.
    labels.reserve(kReasonCount);
    for (std::size_t i = 0; i < kReasonCount; ++i) {
      labels.push_back("reason=\"" + std::string(kReasons[i].text) + "\"");
    }
    // Only the first row carries the help text, so the shared metric name gets its HELP and TYPE
    // lines once.
    for (std::size_t i = 0; i < kReasonCount; ++i) {
      rows.push_back(tambex_server_metric{kRejectedName, labels[i].c_str(),
                                          i == 0 ? kRejectedHelp : "", 0});
    }
  }
  std::vector<std::string> labels;
  std::vector<tambex_server_metric> rows;
};

// Built on the first call and kept until the process exits, so pointers from StatAt() stay valid;
// the language makes that first call thread-safe.
const RejectedRows& Rejected() {
  static const RejectedRows rows;
  return rows;
}

// Digits come out lowest first and are appended in reverse: 305 is stored as 5, 0, 3. The do-while
// makes 0 print as "0".
void AppendValue(unsigned long long value, std::string* out) {
  char digits[kValueDigits];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out->push_back(digits[--n]);
}

}  // namespace

const tambex_server_metric* StatAt(std::size_t i) {
  // With 10 fixed values, index 9 is the gauge and index 10 the first rejection reason.
  if (i < kFixedCount) return &kFixed[i];
  if (i < StatCount()) return &Rejected().rows[i - kFixedCount];
  return nullptr;
}

void TakeSlot(tambex_server_stat* slot) {
  if (slot == nullptr) return;
  for (std::size_t i = 0; i < kFixedCount; ++i) {
    if (kFixed[i].gauge) __atomic_store_n(&slot[i], 0, __ATOMIC_RELAXED);
  }
}

void SumSlot(tambex_server_stat* total, const tambex_server_stat* slot) {
  if (total == nullptr || slot == nullptr) return;
  for (std::size_t i = 0; i < StatCount(); ++i) {
    // Adds to what `total` holds, so the caller zeroes it before the first slot. Only the slot is
    // read atomically: `total` must belong to one thread, and values read while owners count may
    // be from slightly different moments.
    total[i] += __atomic_load_n(&slot[i], __ATOMIC_RELAXED);
  }
}

void RenderStats(const tambex_server_stat* total, std::string* out) {
  for (std::size_t i = 0; i < StatCount(); ++i) {
    const tambex_server_metric& m = *StatAt(i);
    if (m.help[0] != '\0') {
      *out += "# HELP ";
      *out += m.name;
      *out += ' ';
      *out += m.help;
      *out += "\n# TYPE ";
      *out += m.name;
      *out += m.gauge ? " gauge\n" : " counter\n";
    }
    *out += m.name;
    if (m.labels[0] != '\0') {
      *out += '{';
      *out += m.labels;
      *out += '}';
    }
    *out += ' ';
    unsigned long long value = total[i];
    // A gauge summed below 0 counts states a slot's old owner freed after
    // the slot was taken over.
    if (m.gauge && static_cast<long long>(value) < 0) value = 0;
    AppendValue(value, out);
    *out += '\n';
  }
}

std::size_t MaxRenderedStats() {
  std::size_t size = 0;
  for (std::size_t i = 0; i < StatCount(); ++i) {
    const tambex_server_metric& m = *StatAt(i);
    // An upper bound for each row: the name is counted three times (HELP, TYPE and the value
    // line), "counter" stands in for the shorter "gauge", and rows that print no help or labels
    // are charged for the markup anyway.
    size += sizeof("# HELP  \n# TYPE  counter\n") - 1 +
            2 * std::strlen(m.name) + std::strlen(m.help) +
            std::strlen(m.name) + std::strlen(m.labels) + sizeof("{} \n") - 1 +
            kValueDigits;
  }
  return size;
}

}  // namespace tambex_server

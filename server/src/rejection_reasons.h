// Every reason a request is refused for at the edge, with the level its log
// line gets and whether the client resends the request; and the limiter
// that keeps warn lines to one a minute per reason.
//
// The decoder's own reasons (ConnectionCore's) and the ones a server's
// module finds (limits of its HTTP layer, shared hops, its memory budget)
// live in one table, so that every server logs and counts them alike.

#ifndef SERVER_SRC_REJECTION_REASONS_H_
#define SERVER_SRC_REJECTION_REASONS_H_

#include <cstddef>
#include <string_view>

#include "tambex_server/tambex_server.h"

namespace tambex_server {

// The rows of the table.
constexpr std::size_t kReasonCount = 19;
// The table, in its fixed order.
extern const tambex_server_reason kReasons[kReasonCount];

// The row of `text`, or -1.
long FindReason(std::string_view text);

// The level for one refusal of row `reason` at `now` (seconds), updating
// that row's record in `limits`; `*quiet` gets the refusals logged at info
// since the last warn line when this one is a warn line, else 0.
tambex_server_log_level LevelFor(tambex_server_log_limit* limits,
                                 std::size_t reason, long long now,
                                 unsigned long* quiet);

}  // namespace tambex_server

#endif  // SERVER_SRC_REJECTION_REASONS_H_

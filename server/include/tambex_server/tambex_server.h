/* The server library's C interface, for servers written in C (the nginx
 * module among them).
 *
 * The same objects as the C++ interface in server_connection.h, behind
 * opaque pointers: a policy, and one connection state per client TCP
 * connection, which copies the policy it is created under (changing or
 * freeing the policy afterwards never affects it). Strings are (pointer,
 * length) pairs and need not be NUL-terminated. The library reads the
 * caller's memory only during a call, except that a decoded header passed
 * through is handed back with the caller's own pointers (so those bytes must
 * stay alive while the decoded request is read); pointers into the library's
 * memory stay valid until the next call on the same connection. A string
 * may be null only when its length is 0, and no length passes 2^32 - 1; a
 * call given anything else fails with its error result (-1, null or
 * TAMBEX_SERVER_ERROR) before it reads, copies or reserves anything. No
 * call throws, aborts on what it is given, blocks or starts a thread.
 *
 * Threads. The library takes no lock and never waits for another thread.
 * - A policy may be shared by threads. tambex_server_conn_new() may be
 *   called on it from any number of threads at once, also while one of the
 *   setters below runs on another thread: each connection gets the
 *   settings as they were before that setting or after it, never a mix,
 *   and they never change for it afterwards. Settings are meant to be made
 *   from one thread: a setter called while another setter of the same
 *   policy runs on another thread fails with -1 and changes nothing.
 *   tambex_server_policy_free() must not run beside any other call on the
 *   same policy; the connections made from it stay valid.
 * - A connection is used by one thread at a time: calls on one connection
 *   must not overlap (a server that moves a connection between threads
 *   orders the calls itself, as it does for the socket). Different
 *   connections may be used on different threads at once, whether or not
 *   they were made from the same policy.
 * - tambex_server_rejection_header() and tambex_server_is_protocol_header()
 *   may be called from any thread at any time.
 * - The edge rules (the second half of this file) keep no state of their
 *   own: the tables, the names, the token check, the result texts and
 *   tambex_server_policy_state_reserve() (under the policy's rules above)
 *   may be called from any thread at any time. What the others work on is
 *   the caller's memory, and the caller keeps its calls apart: a log
 *   limiter array and a budget are each used by one thread at a time (a
 *   threaded server gives each thread its own, or holds a lock around the
 *   call); a peer list is filled from one thread and then matched from any
 *   number of threads at once, never while it is filled or freed. Counter
 *   slots are the exception: they may live in memory shared by processes,
 *   and tambex_server_stats_add() and tambex_server_stats_sum() read and
 *   write each value atomically, so any threads and processes may add to a
 *   slot and sum it at once with no lock. tambex_server_stats_take() is
 *   for a slot's new owner alone, before it adds anything; who owns which
 *   slot the server decides, under its own lock.
 *
 * Memory: tambex_server_policy_new() and tambex_server_conn_new() return
 * null when their object cannot be allocated. Running out of memory inside
 * any other call (a setting's copy of the policy's names, a decode that
 * needs more scratch space, an encode) ends the process through
 * std::terminate(), which aborts: the
 * library is built without exceptions and has no way to carry on with half
 * a request. What a connection can come to hold is bounded (see
 * tambex_server_policy_max_dictionary()), so this is a failure of the
 * machine, not something a client can cause beyond its share. */

#ifndef SERVER_INCLUDE_TAMBEX_SERVER_TAMBEX_SERVER_H_
#define SERVER_INCLUDE_TAMBEX_SERVER_TAMBEX_SERVER_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tambex_server_policy tambex_server_policy;
typedef struct tambex_server_conn tambex_server_conn;

typedef struct {
  const char *name;
  size_t name_len;
  const char *value;
  size_t value_len;
} tambex_server_header;

/* What tambex_server_decode() found; from 0 up the same as the C++
 * RequestKind. TAMBEX_SERVER_ERROR is no protocol result: the call itself
 * was wrong (a null connection, or null headers with n > 0). */
typedef enum {
  TAMBEX_SERVER_ERROR = -1,
  TAMBEX_SERVER_PLAIN = 0,
  TAMBEX_SERVER_OFFER = 1,
  TAMBEX_SERVER_COMPRESSED = 2,
  TAMBEX_SERVER_CLIENT_STOP = 3,
  TAMBEX_SERVER_REJECTED = 4
} tambex_server_result;

/* The default policy (Policy::Default()); null when out of memory. */
tambex_server_policy *tambex_server_policy_new(void);
void tambex_server_policy_free(tambex_server_policy *policy);
/* Adds a name that never gets an id. Returns 0, or -1 for a name that is
 * null, empty or not an HTTP token. A name longer than 256 bytes never gets
 * an id anyway: it returns 0 and is neither read nor kept. */
int tambex_server_policy_never_id(tambex_server_policy *policy,
                                  const char *name, size_t len);
/* Sets the bound on the pairs one connection holds, in bytes counted as the
 * client counts them (name + value + 32 per pair); the default is 16,384,
 * the client's own bound. Returns 0, or -1 (the policy unchanged) for 0 or
 * more than 65,536. Every setter also returns -1, changing nothing, while
 * another setter of the same policy runs on another thread, and when out
 * of memory. */
int tambex_server_policy_max_dictionary(tambex_server_policy *policy,
                                        size_t bytes);
/* Sets the most header lines, and the most bytes of header lines (name +
 * value + 4 each), that a compressed request may come to once expanded;
 * one that would pass either is rejected. Give the limits the server puts
 * on a head it reads in full, so that whatever the client compresses from
 * such a head expands. The defaults are 1,000 lines and 65,536 bytes.
 * Returns 0, or -1 (the policy unchanged) for 0 lines, more than 65,536,
 * 0 bytes or more than 16 MiB. */
int tambex_server_policy_max_head(tambex_server_policy *policy, size_t lines,
                                  size_t bytes);
/* Sets the dictionary id every connection under the policy announces, for
 * tests and comparisons: a client that knows it can aim at another client's
 * connection only to make it drop its state. Without it each connection
 * draws 8 characters from the operating system's random source. Returns 0,
 * or -1 for a null id or one that is not 1 to 8 letters and digits or
 * begins with 'v', 'e' or 'r' (a longer one is not read). */
int tambex_server_policy_dictionary_id(tambex_server_policy *policy,
                                       const char *id, size_t len);

/* A connection under a copy of `policy` as it is now; null for a null
 * policy or when out of memory. `seed` is ignored (drawn dictionary ids come
 * from the operating system's random source); it stays for source
 * compatibility. */
tambex_server_conn *tambex_server_conn_new(const tambex_server_policy *policy,
                                           unsigned long long seed);
/* A connection under a copy of `policy` that takes the place of `previous`
 * on the same client connection (a server that serves each of its sites
 * under its own policy starts one when a client's offer moves to another
 * site): fresh, as from tambex_server_conn_new(), except that its ids count
 * on from the last one `previous` gave, so that no id is given twice on
 * the client connection. `previous` is only read; the caller frees it.
 * Null for a null policy or `previous`, or when out of memory. */
tambex_server_conn *tambex_server_conn_new_after(
    const tambex_server_policy *policy, const tambex_server_conn *previous);
/* The first id a later state on the same client connection must give: past
 * every id `conn` gave, and past the one it counted on from. A server that
 * frees a connection's state and starts another on it later keeps this
 * number for tambex_server_conn_new_counting_from(). 0 for a null `conn`. */
unsigned long tambex_server_conn_next_id(const tambex_server_conn *conn);
/* As tambex_server_conn_new(), except that its ids count on from `next_id`,
 * a number tambex_server_conn_next_id() gave on the same client
 * connection. Null for a null policy, a `next_id` no state can have given,
 * or when out of memory. */
tambex_server_conn *tambex_server_conn_new_counting_from(
    const tambex_server_policy *policy, unsigned long next_id);
void tambex_server_conn_free(tambex_server_conn *conn);

/* Decodes one request given as its `n` headers in wire order. Unless the
 * result is TAMBEX_SERVER_REJECTED, the request the application must see is
 * then tambex_server_decoded_count() headers, read one by one with
 * tambex_server_decoded_header(): `*source` is the index in `headers` of a
 * header passed through, or -1 for a header expanded from an id. A null
 * `conn`, null `headers` with `n` > 0, `n` above 2^20, or a header whose
 * name or value is null with a nonzero length or longer than 2^32 - 1
 * gives TAMBEX_SERVER_ERROR; the
 * connection's protocol state is then left as it was, but the last decoded
 * request is forgotten (nothing to read, nothing to encode). A rejection
 * drops the connection's state for good (the client resends in full and
 * leaves the protocol); so does a request that shows a proxy ("Forwarded",
 * "X-Forwarded-For" or "Via"), which is never decoded. An offer on an
 * active connection starts a fresh state with a new dictionary id. The
 * contract is server/README.md.
 * tambex_server_decoded_header() returns 0, or -1 for an index past the
 * end or a null `out`; `source` may be null. */
tambex_server_result tambex_server_decode(tambex_server_conn *conn,
                                          const tambex_server_header *headers,
                                          size_t n);
size_t tambex_server_decoded_count(const tambex_server_conn *conn);
int tambex_server_decoded_header(const tambex_server_conn *conn, size_t i,
                                 tambex_server_header *out, long *source);

/* Why the last tambex_server_decode() rejected the request: a short fixed,
 * NUL-terminated, lower-case text for logs (such as "unknown dictionary id",
 * "unknown id", "name sent in full and as id", "through a proxy",
 * "entries without state"); "" when the last decode did not reject, and for
 * a null `conn`. The text is static: it stays valid for ever. */
const char *tambex_server_reject_reason(const tambex_server_conn *conn);
/* The i-th of every text tambex_server_reject_reason() can give ("" aside),
 * from 0 on; null past the last. For servers that list the reasons (in a
 * status page, say) or check that they know them all. */
const char *tambex_server_reject_reason_at(size_t i);

/* The number of ids the last tambex_server_decode() expanded: 0 unless it
 * gave TAMBEX_SERVER_COMPRESSED. */
size_t tambex_server_decoded_ids(const tambex_server_conn *conn);

/* The protocol header to add to the response of the last decoded request
 * (after a rejection: the rejection header). Returns 1 and fills `out`, or
 * 0 when the response carries none or it was asked for already. */
int tambex_server_encode(tambex_server_conn *conn, tambex_server_header *out);

/* The header a rejected request's 400 answer carries. */
tambex_server_header tambex_server_rejection_header(void);

/* The next response carries the server's stop; no ids afterwards. On a
 * connection without state yet (no offer seen) it sends nothing and just
 * keeps the protocol off: a server can call it right after
 * tambex_server_conn_new() for a peer it knows to share its connections
 * among clients. */
void tambex_server_stop(tambex_server_conn *conn);

/* 1 for the protocol's own header names in any letter case, else 0 (also
 * for a null name with a nonzero length). The
 * application's own copies are removed from responses before
 * tambex_server_encode()'s header is added. */
int tambex_server_is_protocol_header(const char *name, size_t len);

/* Heap bytes the connection holds now, an estimate for figures. */
size_t tambex_server_conn_memory(const tambex_server_conn *conn);

/* The Cache-Control value a response that carries the protocol's header
 * (from tambex_server_encode() or tambex_server_rejection_header()) must go
 * out with, in place of all its Cache-Control headers. The dictionary id is
 * a secret between one client and the server, so no shared cache may store
 * such a response and replay it to another client: the value is the
 * response's own directives in their order, without "public", "s-maxage"
 * and "private" (with or without fields), followed by "private". The
 * browser's own cache may still keep the response.
 * `headers` are the response's `n` headers (only those named Cache-Control,
 * in any case, are read; passing just those is fine). The value is written
 * to `out`, not NUL-terminated, when it fits in `cap` bytes; the return is
 * its length either way, never more than 7 + 2 * (n + the Cache-Control
 * values' total length), so a buffer of that size always fits. Returns 0
 * (the value is never empty) for null `headers` with `n` > 0, or a null
 * name or value with a nonzero length. */
size_t tambex_server_private_cache_control(const tambex_server_header *headers,
                                           size_t n, char *out, size_t cap);

/* 1 while `conn` holds a state that can still grow (an offer seen, no stop
 * or rejection since), else 0 (also for a null `conn`). A server's memory
 * budget reserves room for such a state only. */
int tambex_server_conn_active(const tambex_server_conn *conn);

/* ------------------------------------------------------------------------
 * The edge rules: what every server's module does beside decoding and
 * encoding, kept here once so that a module adds only its server's glue
 * (configuration, hooks, logging calls, shared memory). None of it keeps
 * state of its own; the thread rules are at the top of this file.
 * ------------------------------------------------------------------------ */

/* The protocol's header names, for a module that needs to spell or tell
 * them apart. TAMBEX_SERVER_NAME_NONE is no protocol header. */
typedef enum {
  TAMBEX_SERVER_NAME_NONE = 0,
  TAMBEX_SERVER_NAME_OFFER = 1,     /* "x-TAMbex" */
  TAMBEX_SERVER_NAME_ENTRIES = 2,   /* "x-TAMbex-Entries" */
  TAMBEX_SERVER_NAME_STOP = 3,      /* "x-TAMbex-Stop" */
  TAMBEX_SERVER_NAME_DICTIONARY = 4 /* "x-TAMbex-Dictionary" */
} tambex_server_name;

/* Which protocol header `name` is, in any letter case;
 * TAMBEX_SERVER_NAME_NONE for any other name, and for a null name with a
 * nonzero length. */
tambex_server_name tambex_server_classify_name(const char *name, size_t len);
/* The spelling of protocol header `which`, NUL-terminated and static; ""
 * for TAMBEX_SERVER_NAME_NONE or a value outside the enum. */
const char *tambex_server_name_text(tambex_server_name which);
/* 1 for the names a proxy adds to a request ("Forwarded",
 * "X-Forwarded-For", "Via", any letter case), else 0. A request that
 * carries one came over a connection that may carry other clients'
 * requests: tambex_server_decode() never decodes it and drops the state. */
int tambex_server_is_proxy_header(const char *name, size_t len);
/* 1 when `name` is a non-empty HTTP token (letters, digits and
 * !#$%&'*+-.^_`|~), the form a header name a server is configured with
 * must have; else 0 (also for null with a nonzero length). */
int tambex_server_is_token(const char *name, size_t len);
/* What a decode result was, for a server's variables and logs: "plain",
 * "offer", "compressed", "stop" or "rejected", static and NUL-terminated;
 * "" for TAMBEX_SERVER_ERROR and values outside the enum. */
const char *tambex_server_result_text(tambex_server_result result);

/* --- Rejection reasons ---------------------------------------------------
 * Every reason a request is refused for at the edge: the decoder's own
 * (tambex_server_reject_reason()) and those a server's module finds as it
 * holds the expanded request to its own limits or keeps its memory
 * budget. The table's order is fixed for a library version and is the
 * order of the status page's lines. */

typedef enum {
  /* nobody need act: a state lost to a reload or a closed connection, a
   * limit the request in full meets as well, the memory budget */
  TAMBEX_SERVER_LOG_INFO = 0,
  /* a misbehaving client or a misdeployment */
  TAMBEX_SERVER_LOG_WARN = 1
} tambex_server_log_level;

typedef struct {
  const char *text; /* lower case, NUL-terminated, static */
  size_t len;
  tambex_server_log_level level;
  /* 1 when tambex_server_decode() gives it, 0 when the module does */
  int from_decode;
  /* 1 when the request is answered 400 with the stop and resent in full;
   * 0 when it is served without the protocol ("worker memory": an offer
   * answered without a dictionary, an answer sent without its new ids) */
  int rejects;
} tambex_server_reason;

/* The number of reasons in the table. */
size_t tambex_server_reason_count(void);
/* Row `i` of the table, static; null past the last. */
const tambex_server_reason *tambex_server_reason_at(size_t i);
/* The row number of the reason whose text is exactly `text`, or -1. */
long tambex_server_reason_find(const char *text, size_t len);

/* How often a reason may be logged at warn: one line a minute per reason
 * and per limiter (a process keeps one array of them, one record per
 * row, zeroed before first use); the rejections in that minute are logged
 * at info, and the next warn line says how many there were. */
#define TAMBEX_SERVER_WARN_EVERY 60

typedef struct {
  long long warned_at; /* the caller's clock, in seconds */
  unsigned long quiet; /* logged at info since */
  int warned;          /* 0 until the first warn line */
} tambex_server_log_limit;

/* The level to log one refusal for reason row `reason` at, `now` being the
 * caller's clock in seconds. `limits` is the caller's array of
 * tambex_server_reason_count() records. For a reason at warn the first
 * refusal in each TAMBEX_SERVER_WARN_EVERY seconds gets warn, and
 * `*quiet` (if not null) the number logged at info since the last warn
 * line, else 0; every other refusal gets the reason's own level. A
 * `reason` past the table, or null `limits`, gets warn and `*quiet` 0. */
tambex_server_log_level tambex_server_log_level_for(
    tambex_server_log_limit *limits, size_t reason, long long now,
    unsigned long *quiet);

/* --- Status counters -----------------------------------------------------
 * What a server's status page shows, summed over the places that count
 * (workers, children, threads). A slot is the caller's array of
 * tambex_server_stats_values() 64-bit values, zeroed before first use,
 * anywhere the caller likes (a shared memory zone, say): value i is
 * described by tambex_server_stat_at(i). The fixed counters come first;
 * then one "rejected requests" counter per reason row, at
 * TAMBEX_SERVER_STAT_REJECTED + the row. A slot belongs to one owner (a
 * process or a thread) that adds to it; a new owner of a slot whose owner
 * died calls tambex_server_stats_take() first, which drops the gauges (the
 * states the dead owner held are gone) and keeps the counters (totals go
 * on). The page sums every slot with tambex_server_stats_sum() into a
 * zeroed total and renders it with tambex_server_stats_render(). */

typedef unsigned long long tambex_server_stat;

typedef enum {
  TAMBEX_SERVER_STAT_CONNECTIONS = 0,    /* connections that offered */
  TAMBEX_SERVER_STAT_OFFERS = 1,         /* offers answered with a dictionary */
  TAMBEX_SERVER_STAT_COMPRESSED = 2,     /* compressed requests passed on */
  TAMBEX_SERVER_STAT_IDS = 3,            /* ids they listed */
  TAMBEX_SERVER_STAT_EXPANDED_BYTES = 4, /* their expanded header lines */
  TAMBEX_SERVER_STAT_ENTRIES_BYTES = 5,  /* their entries header lines */
  TAMBEX_SERVER_STAT_ANSWER_BYTES = 6,   /* protocol lines in responses */
  TAMBEX_SERVER_STAT_CLIENT_STOPS = 7,
  TAMBEX_SERVER_STAT_SERVER_STOPS = 8,
  TAMBEX_SERVER_STAT_STATES = 9,   /* gauge: states held now */
  TAMBEX_SERVER_STAT_REJECTED = 10 /* + the reason's row */
} tambex_server_stat_index;

typedef struct {
  const char *name;   /* Prometheus metric name, static */
  const char *labels; /* "by=\"client\"" or "reason=\"...\"", or "" */
  const char *help;   /* "" for a value that shares the line above's */
  int gauge;          /* 1 for a gauge (may go down), 0 for a counter */
} tambex_server_metric;

/* The number of values in one slot. */
size_t tambex_server_stats_values(void);
/* What value `i` of a slot is, static; null past the last. */
const tambex_server_metric *tambex_server_stat_at(size_t i);
/* Adds `n` (which may be negative only for a gauge) to value `i` of
 * `slot`, atomically; nothing for a null slot, an `i` past the last or
 * an `n` of 0. */
void tambex_server_stats_add(tambex_server_stat *slot, size_t i, long long n);
/* Makes the caller the owner of `slot`: its gauges are zeroed, its
 * counters kept. Nothing for a null slot. */
void tambex_server_stats_take(tambex_server_stat *slot);
/* Adds every value of `slot` (read atomically) to `total`, which the
 * caller owns and zeroed before the first slot. Nothing when either is
 * null. */
void tambex_server_stats_sum(tambex_server_stat *total,
                             const tambex_server_stat *slot);
/* The most bytes tambex_server_stats_render() can write. */
size_t tambex_server_stats_render_max(void);
/* Writes `total` in Prometheus' text exposition format (version 0.0.4:
 * "# HELP" and "# TYPE" lines, then "name{labels} value" lines, in the
 * order of the slot) to `out` when it fits in `cap` bytes; returns its
 * length either way (never more than tambex_server_stats_render_max()).
 * A gauge whose sum is below 0 (a slot taken over while its old owner
 * still counted) shows 0. Returns 0 for a null `total`. */
size_t tambex_server_stats_render(const tambex_server_stat *total, char *out,
                                  size_t cap);

/* --- Memory budget -------------------------------------------------------
 * A server keeps the states of one process (or thread) within a budget of
 * heap bytes. Each admitted state is charged what it may come to hold,
 * not what it holds now, so that states admitted at once cannot grow past
 * the budget together: a new state may start only when the budget has
 * room for its reserve. */

/* The most heap bytes a connection state made under `policy` can hold
 * between requests (tambex_server_conn_memory() never exceeds it once the
 * request's answer is encoded), whatever the shape of its pairs: many
 * one-byte pairs cost more per byte of the bound than few long ones, and
 * the scratch space kept for the next request counts too. 0 for a null
 * policy. */
size_t tambex_server_policy_state_reserve(const tambex_server_policy *policy);

typedef struct {
  size_t limit; /* bytes; set by the caller, may change between calls */
  size_t held;  /* bytes charged now; starts at 0 */
} tambex_server_budget;

/* Whether a state with `reserve` may start: 1 when held + reserve fits the
 * limit, after which `*charged` (the state's own record, 0 before) is
 * `reserve` and held counts it; 0 otherwise, nothing changed. 0 for a
 * null `budget` or `charged`. */
int tambex_server_budget_admit(tambex_server_budget *budget, size_t reserve,
                               size_t *charged);
/* Charges a state the larger of `reserve` and `now` (its memory as it is,
 * which may include the module's own per-state memory) in place of
 * `*charged`, and records that in `*charged`. A state the budget never
 * admitted passes `reserve` 0; a state freed passes 0 and 0. Nothing for a
 * null `budget` or `charged`. */
void tambex_server_budget_charge(tambex_server_budget *budget, size_t *charged,
                                 size_t reserve, size_t now);
/* 1 when the budget holds more than its limit, else 0 (also for null). A
 * module that finds it so after an answer's ids were given frees that
 * state and sends the answer without them ("worker memory"). */
int tambex_server_budget_over(const tambex_server_budget *budget);

/* --- Peers ---------------------------------------------------------------
 * A list of addresses and networks that a server matches the TCP peer of
 * a connection against: for example the hops named as sharing their
 * connections among clients, which never get the protocol. */

typedef struct tambex_server_peers tambex_server_peers;

/* An empty list; null when out of memory. */
tambex_server_peers *tambex_server_peers_new(void);
void tambex_server_peers_free(tambex_server_peers *peers);
/* Adds one entry: an IPv4 or IPv6 address ("192.0.2.1", "2001:db8::1"), a
 * network in CIDR form ("10.0.0.0/8", "fe80::/10"), or "unix:" for every
 * peer on a Unix socket. Returns 0; 1 when the network's address had bits
 * set past its prefix (they are cleared, the entry added: a server warns);
 * -1 for anything else (the list unchanged). */
int tambex_server_peers_add(tambex_server_peers *peers, const char *text,
                            size_t len);
/* 1 when the peer `addr` (`addr_len` bytes, a struct sockaddr_in,
 * sockaddr_in6 or sockaddr_un) is in the list, else 0 (also for null
 * arguments or a family the list cannot hold). An IPv4 address mapped into
 * IPv6 (::ffff:192.0.2.1) matches as the IPv4 address. */
int tambex_server_peers_match(const tambex_server_peers *peers,
                              const void *addr, size_t addr_len);

#ifdef __cplusplus
}
#endif

#endif /* SERVER_INCLUDE_TAMBEX_SERVER_TAMBEX_SERVER_H_ */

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
 * - tambex_server_rejection_header(), tambex_server_is_protocol_header(),
 *   tambex_server_private_cache_control() and
 *   tambex_server_overrides_private() may be called from any thread at any
 *   time.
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

/* 1 when a response that carries the protocol's header must go out without
 * the header `name: value`, because it lets a shared cache store the
 * response, or keep it fresh, whatever its private Cache-Control says; 0
 * when it may stay. The name is matched in any letter case:
 * "X-Accel-Expires", "Surrogate-Control", "CDN-Cache-Control" and the
 * targeted fields of one CDN (a name ending in "-CDN-Cache-Control") always
 * go; "Expires" goes unless it says the response is stale already (a date
 * at or before `now`, the current time in seconds since 1970, or a plain
 * number such as "0"). The rule is server/README.md's ("Response out").
 * Returns -1 for a null name or value with a nonzero length. */
int tambex_server_overrides_private(const char *name, size_t name_len,
                                    const char *value, size_t value_len,
                                    long long now);

#ifdef __cplusplus
}
#endif

#endif /* SERVER_INCLUDE_TAMBEX_SERVER_TAMBEX_SERVER_H_ */

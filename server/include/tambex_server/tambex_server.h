/* The server library's C interface, for servers written in C (the nginx
 * module among them).
 *
 * The same objects as the C++ interface in server_connection.h, behind
 * opaque pointers: a policy shared by many connections, and one connection
 * state per client TCP connection. Strings are (pointer, length) pairs and
 * need not be NUL-terminated. The library reads the caller's memory only
 * during a call, except that a decoded header passed through is handed back
 * with the caller's own pointers (so those bytes must stay alive while the
 * decoded request is read); pointers into the library's memory stay valid
 * until the next call on the same connection. No call throws, blocks or
 * starts a thread; a connection is used from one thread. Out of memory
 * inside a call aborts, as the C++ library built without exceptions does. */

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

/* What tambex_server_decode() found; the same as the C++ RequestKind. */
typedef enum {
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
 * empty or not an HTTP token. */
int tambex_server_policy_never_id(tambex_server_policy *policy,
    const char *name, size_t len);
/* Sets the per-connection bound in bytes (0: none). Returns 0. */
int tambex_server_policy_max_dictionary(tambex_server_policy *policy,
    size_t bytes);

/* A connection under `policy`, which must outlive it; null when out of
 * memory. */
tambex_server_conn *tambex_server_conn_new(const tambex_server_policy *policy,
    unsigned long long seed);
void tambex_server_conn_free(tambex_server_conn *conn);

/* Decodes one request given as its `n` headers in wire order. Unless the
 * result is TAMBEX_SERVER_REJECTED, the request the application must see is
 * then tambex_server_decoded_count() headers, read one by one with
 * tambex_server_decoded_header(): `*source` is the index in `headers` of a
 * header passed through, or -1 for a header expanded from an id. A null
 * `conn`, or null `headers` with `n` > 0, is rejected.
 * tambex_server_decoded_header() returns 0, or -1 for an index past the
 * end or a null `out`; `source` may be null. */
tambex_server_result tambex_server_decode(tambex_server_conn *conn,
    const tambex_server_header *headers, size_t n);
size_t tambex_server_decoded_count(const tambex_server_conn *conn);
int tambex_server_decoded_header(const tambex_server_conn *conn, size_t i,
    tambex_server_header *out, long *source);

/* The protocol header to add to the response of the last decoded request
 * (after a rejection: the rejection header). Returns 1 and fills `out`, or
 * 0 when the response carries none or it was asked for already. */
int tambex_server_encode(tambex_server_conn *conn, tambex_server_header *out);

/* The header a rejected request's 400 answer carries. */
tambex_server_header tambex_server_rejection_header(void);

/* The next response carries the server's stop; no ids afterwards. */
void tambex_server_stop(tambex_server_conn *conn);

/* 1 for the protocol's own header names in any letter case, else 0. The
 * application's own copies are removed from responses before
 * tambex_server_encode()'s header is added. */
int tambex_server_is_protocol_header(const char *name, size_t len);

/* Heap bytes the connection holds now, an estimate for figures. */
size_t tambex_server_conn_memory(const tambex_server_conn *conn);

#ifdef __cplusplus
}
#endif

#endif /* SERVER_INCLUDE_TAMBEX_SERVER_TAMBEX_SERVER_H_ */

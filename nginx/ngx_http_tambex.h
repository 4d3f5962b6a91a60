/*
 * ngx_http_tambex_module: serves libtambex's header-compression protocol
 * from nginx, as glue over the server library's C interface
 * (tambex_server.h). What a request may carry and what the answers mean is
 * the server-side contract in server/README.md, and so are the edge rules
 * (refusal reasons, counters, the memory budget's accounting, peers); the
 * module moves headers between nginx and the library, holds the expanded
 * request to nginx's own rules, and keeps the library's rules in nginx's
 * terms: configuration, phase handler and filter, logging, shared memory.
 *
 * The protocol's state belongs to the client's TCP connection and to the
 * server block that received the connection's first offer: it is created
 * then, with that block's settings, lives in the connection's pool across
 * keep-alive requests and is freed with it. A request that another server
 * block gets, or one from a hop named by tambex_shared_from, never uses it.
 *
 * The files, by role:
 *   ngx_http_tambex_module.c       the module, its directives, configuration
 *                                  and variables;
 *   ngx_http_tambex_request.c      the request side (POST_READ phase): the
 *                                  decode and the 400 answer to a refused
 *                                  request;
 *   ngx_http_tambex_expand.c       the rebuilt header list: expanded names
 *                                  parsed (through the connection's cache
 *                                  of them), limits, nginx's handlers;
 *   ngx_http_tambex_filter.c       the response side (header filter);
 *   ngx_http_tambex_conn.c         the state per connection, the memory of
 *                                  its cache of parsed names and the
 *                                  worker's budget;
 *   ngx_http_tambex_max_headers.c  finding this nginx's max_headers limit;
 *   ngx_http_tambex_status.c       counters, refusal logging, tambex_status.
 */


#ifndef _NGX_HTTP_TAMBEX_H_INCLUDED_
#define _NGX_HTTP_TAMBEX_H_INCLUDED_


#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include "tambex_server/tambex_server.h"


#define NGX_HTTP_TAMBEX_MAX_DICTIONARY      16384
#define NGX_HTTP_TAMBEX_MAX_DICTIONARY_MAX  65536
#define NGX_HTTP_TAMBEX_WORKER_MEMORY       (32 * 1024 * 1024)
/* The largest expanded head the server library takes. */
#define NGX_HTTP_TAMBEX_MAX_HEAD            (16 * 1024 * 1024)
#define NGX_HTTP_TAMBEX_MAX_HEAD_LINES      65536

/* nginx 1.23 chains repeated headers through ngx_table_elt_t.next */
#if (nginx_version >= 1023000)
#define NGX_HTTP_TAMBEX_HEADER_CHAINS  1
#else
#define NGX_HTTP_TAMBEX_HEADER_CHAINS  0
#endif


/* what a request was, for $tambex: the library's results */
typedef enum {
    NGX_HTTP_TAMBEX_PLAIN = TAMBEX_SERVER_PLAIN,
    NGX_HTTP_TAMBEX_OFFER = TAMBEX_SERVER_OFFER,
    NGX_HTTP_TAMBEX_COMPRESSED = TAMBEX_SERVER_COMPRESSED,
    NGX_HTTP_TAMBEX_STOP = TAMBEX_SERVER_CLIENT_STOP,
    NGX_HTTP_TAMBEX_REJECTED = TAMBEX_SERVER_REJECTED
} ngx_http_tambex_kind_e;


/* protocol headers a request carries, from ngx_http_tambex_protocol_headers() */
#define NGX_HTTP_TAMBEX_ANY      0x01
#define NGX_HTTP_TAMBEX_ENTRIES  0x02
#define NGX_HTTP_TAMBEX_OFFERS   0x04


typedef struct {
    size_t                   worker_memory;
    /* the counters of all workers: a slot for each, see
     * ngx_http_tambex_status.c */
    ngx_shm_zone_t          *status_zone;
} ngx_http_tambex_main_conf_t;


typedef struct {
    ngx_flag_t               enable;
    ngx_array_t             *never_id;        /* of ngx_str_t */
    size_t                   max_dictionary;
    tambex_server_peers     *shared_from;
    tambex_server_policy    *policy;
    /* what a state under the block may come to hold, the module's names
     * included: what the worker's budget reserves for it */
    size_t                   reserve;
} ngx_http_tambex_srv_conf_t;


/*
 * Expanded names nginx's parser has accepted on the connection, with what
 * it made of them (the hash and lower-case spelling nginx files a header
 * by, and nginx's handler for the name), under the rules of one server
 * block. An id names the same bytes on every request, so each name is
 * parsed once: a slot is used only when it holds the same bytes. Names
 * nginx would ignore or refuse are never kept, so they meet the parser,
 * and its log line, every time; nor are names longer than
 * NGX_HTTP_TAMBEX_NAME_KEPT, so that the slots' worst case stays small.
 */
#define NGX_HTTP_TAMBEX_NAMES      32
#define NGX_HTTP_TAMBEX_PROBES     4
#define NGX_HTTP_TAMBEX_NAME_KEPT  64

typedef struct {
    u_char                      *bytes;       /* the name, its lower case */
    uint32_t                     len;
    uint32_t                     size;        /* of `bytes` */
    ngx_uint_t                   hash;
    /* nginx's entry for the name, or the marker of a name nginx has no
     * handler for (ngx_http_tambex_expand.c) */
    ngx_http_header_t           *header;
} ngx_http_tambex_name_t;

typedef struct {
    /* the block whose underscores_in_headers and ignore_invalid_headers
     * the names were parsed under */
    ngx_http_core_srv_conf_t    *rules;
    /* the bytes the slots hold, kept up to date for the worker budget */
    size_t                       held;
    ngx_http_tambex_name_t       names[NGX_HTTP_TAMBEX_NAMES];
} ngx_http_tambex_names_t;

/* The most the names of one connection hold. */
#define NGX_HTTP_TAMBEX_NAMES_MOST                                           \
    (sizeof(ngx_http_tambex_names_t)                                         \
     + NGX_HTTP_TAMBEX_NAMES * 2 * NGX_HTTP_TAMBEX_NAME_KEPT)


/* One client connection's protocol state, allocated from c->pool. */
typedef struct {
    tambex_server_conn          *conn;

    /* the server block the state was created under; NULL once the module
     * has stopped the protocol on the connection */
    ngx_http_tambex_srv_conf_t  *owner;

    /* the main request decoded last, and c->requests when it was: together
     * they tell that request from a later one that reuses its address */
    ngx_http_request_t          *request;
    ngx_uint_t                   number;

    /* what that request was, for the variables */
    ngx_http_tambex_kind_e       kind;
    size_t                       ids;
    off_t                        saved;
    ngx_str_t                    reason;

    /* the connection's own log */
    ngx_log_t                   *log;

    /* what the worker's budget charges the state now, and what it
     * reserves for it while `admitted` */
    size_t                       charged;
    size_t                       reserve;
    /* while `conn` is NULL: the id a later state must count on from, so
     * that no id is given twice on the connection */
    unsigned long                next_id;
    /* allocated at the first expanded name, freed with the connection */
    ngx_http_tambex_names_t     *names;

    unsigned                     rejected:1;
    unsigned                     answered:1;
    unsigned                     offered:1;
    /* the request being decoded is an offer refused for the budget */
    unsigned                     refused_offer:1;
    /* the state was admitted by the budget and may still grow */
    unsigned                     admitted:1;
    /* the state is new: not yet given a request */
    unsigned                     fresh:1;
} ngx_http_tambex_conn_t;


/* ngx_http_tambex_module.c */
extern ngx_module_t  ngx_http_tambex_module;

/* ngx_http_tambex_request.c */
ngx_int_t ngx_http_tambex_request_init(ngx_conf_t *cf);
ngx_int_t ngx_http_tambex_post_read_handler(ngx_http_request_t *r);
ngx_int_t ngx_http_tambex_refuse(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, const char *reason);

/* ngx_http_tambex_expand.c */
void ngx_http_tambex_expand_init(void);
ngx_int_t ngx_http_tambex_rebuild(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, ngx_table_elt_t **olds, ngx_uint_t n,
    size_t entries_bytes);
ngx_int_t ngx_http_tambex_refile(ngx_http_request_t *r, u_char *expanded,
    ngx_http_header_t **handlers);

/* ngx_http_tambex_filter.c */
ngx_int_t ngx_http_tambex_filter_init(ngx_conf_t *cf);
void ngx_http_tambex_strip_protocol_headers(ngx_list_t *headers);

/* ngx_http_tambex_conn.c */

void ngx_http_tambex_cleanup_conn(void *data);
ngx_http_tambex_conn_t *ngx_http_tambex_request_state(
    ngx_http_request_t *r);
ngx_http_tambex_conn_t *ngx_http_tambex_create_conn(ngx_connection_t *c);
ngx_int_t ngx_http_tambex_start(ngx_http_tambex_conn_t *tc,
    ngx_http_tambex_srv_conf_t *tscf, ngx_uint_t admit);
ngx_int_t ngx_http_tambex_drop(ngx_http_tambex_conn_t *tc,
    ngx_http_tambex_srv_conf_t *tscf);
ngx_int_t ngx_http_tambex_refuse_offer(ngx_http_tambex_conn_t *tc,
    ngx_http_tambex_srv_conf_t *tscf);
void ngx_http_tambex_free_state(ngx_http_tambex_conn_t *tc);
void ngx_http_tambex_count_memory(ngx_http_tambex_conn_t *tc);
ngx_uint_t ngx_http_tambex_over_budget(void);
void ngx_http_tambex_set_budget(size_t limit);
void ngx_http_tambex_free_names(ngx_http_tambex_names_t *names);

/*
 * The connection's protocol state, or NULL: the data of its pool's cleanup.
 * Inline, as every request and every response asks for it.
 */

static ngx_inline ngx_http_tambex_conn_t *
ngx_http_tambex_find_conn(ngx_connection_t *c)
{
    ngx_pool_cleanup_t  *cln;

    for (cln = c->pool->cleanup; cln; cln = cln->next) {
        if (cln->handler == ngx_http_tambex_cleanup_conn) {
            return cln->data;
        }
    }

    return NULL;
}


/* ngx_http_tambex_max_headers.c */
void ngx_http_tambex_find_max_headers(ngx_conf_t *cf);
ngx_int_t ngx_http_tambex_max_headers_limit(ngx_http_request_t *r,
    ngx_uint_t *limit);

/* ngx_http_tambex_status.c */
ngx_int_t ngx_http_tambex_status_zone(ngx_conf_t *cf,
    ngx_http_tambex_main_conf_t *tmcf);
ngx_int_t ngx_http_tambex_check_reasons(ngx_conf_t *cf);
ngx_int_t ngx_http_tambex_init_process(ngx_cycle_t *cycle);
void ngx_http_tambex_exit_process(ngx_cycle_t *cycle);
void ngx_http_tambex_count(ngx_uint_t counter, ngx_int_t n);
void ngx_http_tambex_count_decoded(ngx_http_tambex_conn_t *tc,
    tambex_server_result result);
void ngx_http_tambex_count_answer(ngx_http_tambex_conn_t *tc,
    tambex_server_header *hdr);
void ngx_http_tambex_refused(ngx_http_request_t *r, ngx_str_t *reason);
char *ngx_http_tambex_status(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);


#endif /* _NGX_HTTP_TAMBEX_H_INCLUDED_ */

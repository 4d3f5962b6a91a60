
/*
 * ngx_http_tambex_module: serves libtambex's header-compression protocol
 * from nginx, as glue over the server library's C interface
 * (tambex_server.h). What a request may carry and what the answers mean is
 * the server-side contract in server/README.md; this file moves headers
 * between nginx and the library and holds the expanded request to nginx's
 * own rules.
 *
 * The protocol's state belongs to the client's TCP connection and to the
 * server block that received the connection's first offer: it is created
 * then, with that block's settings, lives in the connection's pool across
 * keep-alive requests and is freed with it. A request that another server
 * block gets, or one from a hop named by tambex_shared_from, never uses it.
 *
 * Request side, first in the POST_READ phase: the library rewrites the
 * request's headers (entries expanded, protocol headers removed). Each
 * expanded header is parsed as nginx parses a header line it reads, under
 * the server block's settings, and the request head is held to the
 * block's header buffers. Then nginx's header list is rebuilt in the
 * decoded order and every header is filed again through nginx's own
 * handlers, so that variables, logging, proxy_pass and nginx's checks
 * (such as one value only for Authorization) all see the request as if it
 * had come in full. A request the module or the library rejects is
 * answered 400 with the library's stop header and never reaches later
 * phases.
 *
 * Response side: a header filter removes the application's own protocol
 * headers and adds the library's header to the main request's response,
 * error pages and upstream responses included. Subrequests never decode or
 * encode; internal redirects do not run POST_READ again, and the state
 * kept per connection remembers which request was decoded, so a
 * redirected request still gets its header once.
 *
 * What the module did, summed over all workers, is counted in a shared
 * memory zone that outlives a reload, and tambex_status shows it to
 * scrapers; each rejection is logged at the level its reason calls for.
 */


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


/* what a request was, for $tambex */
typedef enum {
    NGX_HTTP_TAMBEX_PLAIN = 0,
    NGX_HTTP_TAMBEX_OFFER,
    NGX_HTTP_TAMBEX_COMPRESSED,
    NGX_HTTP_TAMBEX_STOP,
    NGX_HTTP_TAMBEX_REJECTED
} ngx_http_tambex_kind_e;


/* the variables' data */
typedef enum {
    NGX_HTTP_TAMBEX_VAR_KIND = 0,
    NGX_HTTP_TAMBEX_VAR_IDS,
    NGX_HTTP_TAMBEX_VAR_SAVED,
    NGX_HTTP_TAMBEX_VAR_REASON
} ngx_http_tambex_var_e;


/*
 * The counters tambex_status shows, one ngx_atomic_t each in the shared
 * zone, then one per rejection reason (NGX_HTTP_TAMBEX_N_REJECTED + the
 * reason's row in ngx_http_tambex_reasons[]).
 */
typedef enum {
    NGX_HTTP_TAMBEX_N_CONNECTIONS = 0,
    NGX_HTTP_TAMBEX_N_OFFERS,
    NGX_HTTP_TAMBEX_N_COMPRESSED,
    NGX_HTTP_TAMBEX_N_IDS,
    NGX_HTTP_TAMBEX_N_EXPANDED_BYTES,
    NGX_HTTP_TAMBEX_N_ENTRIES_BYTES,
    NGX_HTTP_TAMBEX_N_ANSWER_BYTES,
    NGX_HTTP_TAMBEX_N_CLIENT_STOPS,
    NGX_HTTP_TAMBEX_N_SERVER_STOPS,
    NGX_HTTP_TAMBEX_N_STATES,
    NGX_HTTP_TAMBEX_N_REJECTED
} ngx_http_tambex_counter_e;


/* A reason a request can be rejected for, as $tambex_reason gives it. */
typedef struct {
    ngx_str_t                text;
    /* the level of its error log line: NGX_LOG_INFO when nobody need act,
     * NGX_LOG_WARN when it shows a misbehaving client or a misdeployment */
    ngx_uint_t               level;
    /* given by the server library, else by the module itself */
    ngx_uint_t               library;
    /* this process's last warn line for the reason, and the rejections
     * logged at info since, to keep warn lines to one a minute */
    time_t                   warned;
    ngx_uint_t               quiet;
} ngx_http_tambex_reason_t;


/* protocol headers a request carries, from has_protocol_headers() */
#define NGX_HTTP_TAMBEX_ANY      0x01
#define NGX_HTTP_TAMBEX_ENTRIES  0x02
#define NGX_HTTP_TAMBEX_OFFERS   0x04


/*
 * Where this nginx keeps the limit of its max_headers directive (Debian's,
 * 1000 header lines by default, which nginx applies to the lines it reads),
 * found as nginx finds a directive: the first loaded HTTP module with a
 * directive of that name, a number read from the configuration and at the
 * offset its command names. Builds without the directive have no such
 * limit; a directive of that name that cannot be read that way leaves the
 * limit unknown, and compressed requests are then refused.
 */
typedef enum {
    NGX_HTTP_TAMBEX_MAX_HEADERS_NONE = 0,
    NGX_HTTP_TAMBEX_MAX_HEADERS_MAIN,
    NGX_HTTP_TAMBEX_MAX_HEADERS_SRV,
    NGX_HTTP_TAMBEX_MAX_HEADERS_UNREADABLE
} ngx_http_tambex_max_headers_e;


typedef struct {
    ngx_http_tambex_max_headers_e   where;
    ngx_uint_t                      ctx_index;
    ngx_uint_t                      offset;
} ngx_http_tambex_max_headers_t;


typedef struct {
    size_t                   worker_memory;
} ngx_http_tambex_main_conf_t;


typedef struct {
    ngx_flag_t               enable;
    ngx_array_t             *never_id;        /* of ngx_str_t */
    size_t                   max_dictionary;
    ngx_array_t             *shared_from;     /* of ngx_cidr_t */
    tambex_server_policy    *policy;
    /* the counters of all workers; its data is their ngx_atomic_t array */
    ngx_shm_zone_t          *status_zone;
} ngx_http_tambex_srv_conf_t;


/*
 * Expanded names nginx's parser has accepted on the connection, with what
 * it made of them (the hash and lower-case spelling nginx files a header
 * by, and nginx's handler for the name), under the rules of one server
 * block. An id names the same bytes on every request, so each name is
 * parsed once: a slot is used only when it holds the same bytes. Names
 * nginx would ignore or refuse are never kept, so they meet the parser,
 * and its log line, every time.
 */
#define NGX_HTTP_TAMBEX_NAMES   32
#define NGX_HTTP_TAMBEX_PROBES  4

typedef struct {
    u_char                      *bytes;       /* the name, its lower case */
    uint32_t                     len;
    uint32_t                     size;        /* of `bytes` */
    ngx_uint_t                   hash;
    /* nginx's entry for the name, or ngx_http_tambex_unknown_header */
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

    /* the connection's own log, and the counters of all workers */
    ngx_log_t                   *log;
    ngx_atomic_t                *counters;

    /* the library's memory of `conn` as last counted in the worker's total */
    size_t                       counted;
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
} ngx_http_tambex_conn_t;


static ngx_int_t ngx_http_tambex_post_read_handler(ngx_http_request_t *r);
static ngx_int_t ngx_http_tambex_without_state(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, ngx_uint_t protocol);
static ngx_int_t ngx_http_tambex_remove_protocol_headers(
    ngx_http_request_t *r);
static ngx_int_t ngx_http_tambex_decode(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, size_t entries_bytes);
static ngx_int_t ngx_http_tambex_rebuild(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, ngx_table_elt_t **olds, ngx_uint_t n,
    size_t entries_bytes);
static ngx_int_t ngx_http_tambex_file_expanded(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, ngx_http_core_srv_conf_t *cscf,
    tambex_server_header *hdr, ngx_table_elt_t *h, ngx_http_header_t **hh);
static ngx_http_tambex_name_t *ngx_http_tambex_name_slot(
    ngx_http_tambex_conn_t *tc, ngx_http_core_srv_conf_t *cscf,
    tambex_server_header *hdr, ngx_uint_t *kept);
static void ngx_http_tambex_keep_name(ngx_http_tambex_conn_t *tc,
    ngx_http_tambex_name_t *slot, ngx_table_elt_t *h, ngx_http_header_t *hh);
static size_t ngx_http_tambex_names_memory(ngx_http_tambex_names_t *names);
static void ngx_http_tambex_free_names(ngx_http_tambex_names_t *names);
static ngx_int_t ngx_http_tambex_parse_expanded(ngx_http_request_t *r,
    ngx_http_core_srv_conf_t *cscf, tambex_server_header *hdr,
    ngx_table_elt_t *h);
static ngx_int_t ngx_http_tambex_refile(ngx_http_request_t *r,
    u_char *expanded, ngx_http_header_t **handlers);
#if !(NGX_HTTP_TAMBEX_HEADER_CHAINS)
static ngx_uint_t ngx_http_tambex_is_array(ngx_uint_t offset);
#endif
static ngx_int_t ngx_http_tambex_refuse(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, const char *reason);
static ngx_int_t ngx_http_tambex_reject(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, const char *reason);
static void ngx_http_tambex_begin(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, ngx_http_tambex_kind_e kind);
static ngx_int_t ngx_http_tambex_header_filter(ngx_http_request_t *r);
static ngx_int_t ngx_http_tambex_add_header(ngx_http_request_t *r,
    tambex_server_header *hdr);
static ngx_int_t ngx_http_tambex_make_private(ngx_http_request_t *r);
static void ngx_http_tambex_drop_cache_overrides(ngx_http_request_t *r);
static ngx_uint_t ngx_http_tambex_protocol_headers(ngx_list_t *headers,
    size_t *entries_bytes);
static void ngx_http_tambex_strip_protocol_headers(ngx_list_t *headers);
static ngx_uint_t ngx_http_tambex_is_shared(ngx_http_request_t *r,
    ngx_http_tambex_srv_conf_t *tscf);
static ngx_http_tambex_conn_t *ngx_http_tambex_find_conn(ngx_connection_t *c);
static ngx_http_tambex_conn_t *ngx_http_tambex_request_state(
    ngx_http_request_t *r);
static ngx_http_tambex_conn_t *ngx_http_tambex_create_conn(
    ngx_connection_t *c, ngx_http_tambex_srv_conf_t *tscf);
static ngx_int_t ngx_http_tambex_start(ngx_http_tambex_conn_t *tc,
    ngx_connection_t *c, ngx_http_tambex_srv_conf_t *tscf);
static ngx_int_t ngx_http_tambex_drop(ngx_http_tambex_conn_t *tc,
    ngx_connection_t *c, ngx_http_tambex_srv_conf_t *tscf);
static void ngx_http_tambex_cleanup_conn(void *data);
static void ngx_http_tambex_cleanup_policy(void *data);
static ngx_uint_t ngx_http_tambex_is_token(ngx_str_t *name);
static void ngx_http_tambex_count_memory(ngx_http_tambex_conn_t *tc);
static void ngx_http_tambex_free_state(ngx_http_tambex_conn_t *tc);
static ngx_uint_t ngx_http_tambex_admits(ngx_http_request_t *r,
    ngx_http_tambex_srv_conf_t *tscf);
static ngx_int_t ngx_http_tambex_refuse_offer(ngx_http_tambex_conn_t *tc,
    ngx_connection_t *c, ngx_http_tambex_srv_conf_t *tscf);
static void *ngx_http_tambex_create_main_conf(ngx_conf_t *cf);
static char *ngx_http_tambex_init_main_conf(ngx_conf_t *cf, void *conf);
static void ngx_http_tambex_find_max_headers(ngx_conf_t *cf);
static ngx_int_t ngx_http_tambex_max_headers_limit(ngx_http_request_t *r,
    ngx_uint_t *limit);

static ngx_http_tambex_reason_t *ngx_http_tambex_find_reason(
    ngx_str_t *text);
static void ngx_http_tambex_log_rejection(ngx_http_request_t *r,
    ngx_http_tambex_reason_t *reason, ngx_str_t *text);
static ngx_int_t ngx_http_tambex_check_reasons(ngx_conf_t *cf);
static void ngx_http_tambex_count(ngx_http_tambex_conn_t *tc,
    ngx_uint_t counter, ngx_atomic_int_t n);
static void ngx_http_tambex_count_decoded(ngx_http_tambex_conn_t *tc,
    tambex_server_result result);
static void ngx_http_tambex_count_answer(ngx_http_tambex_conn_t *tc,
    tambex_server_header *hdr);
static ngx_int_t ngx_http_tambex_status_zone(ngx_conf_t *cf,
    ngx_http_tambex_srv_conf_t *tscf);
static ngx_int_t ngx_http_tambex_init_status_zone(ngx_shm_zone_t *shm_zone,
    void *data);
static ngx_int_t ngx_http_tambex_status_handler(ngx_http_request_t *r);
static char *ngx_http_tambex_status(ngx_conf_t *cf, ngx_command_t *cmd,
    void *conf);

static ngx_int_t ngx_http_tambex_variable(ngx_http_request_t *r,
    ngx_http_variable_value_t *v, uintptr_t data);
static ngx_int_t ngx_http_tambex_add_variables(ngx_conf_t *cf);
static char *ngx_http_tambex_never_id(ngx_conf_t *cf, ngx_command_t *cmd,
    void *conf);
static char *ngx_http_tambex_shared_from(ngx_conf_t *cf, ngx_command_t *cmd,
    void *conf);
static char *ngx_http_tambex_check_max_dictionary(ngx_conf_t *cf, void *post,
    void *data);
static void *ngx_http_tambex_create_srv_conf(ngx_conf_t *cf);
static char *ngx_http_tambex_merge_srv_conf(ngx_conf_t *cf, void *parent,
    void *child);
static ngx_int_t ngx_http_tambex_init(ngx_conf_t *cf);


static ngx_conf_post_t  ngx_http_tambex_max_dictionary_post = {
    ngx_http_tambex_check_max_dictionary
};


static ngx_command_t  ngx_http_tambex_commands[] = {

    { ngx_string("tambex"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_CONF_FLAG,
      ngx_conf_set_flag_slot,
      NGX_HTTP_SRV_CONF_OFFSET,
      offsetof(ngx_http_tambex_srv_conf_t, enable),
      NULL },

    { ngx_string("tambex_never_id"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_CONF_1MORE,
      ngx_http_tambex_never_id,
      NGX_HTTP_SRV_CONF_OFFSET,
      0,
      NULL },

    { ngx_string("tambex_max_dictionary"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_CONF_TAKE1,
      ngx_conf_set_size_slot,
      NGX_HTTP_SRV_CONF_OFFSET,
      offsetof(ngx_http_tambex_srv_conf_t, max_dictionary),
      &ngx_http_tambex_max_dictionary_post },

    { ngx_string("tambex_shared_from"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_CONF_1MORE,
      ngx_http_tambex_shared_from,
      NGX_HTTP_SRV_CONF_OFFSET,
      0,
      NULL },

    { ngx_string("tambex_status"),
      NGX_HTTP_LOC_CONF|NGX_CONF_NOARGS,
      ngx_http_tambex_status,
      0,
      0,
      NULL },

    { ngx_string("tambex_worker_memory"),
      NGX_HTTP_MAIN_CONF|NGX_CONF_TAKE1,
      ngx_conf_set_size_slot,
      NGX_HTTP_MAIN_CONF_OFFSET,
      offsetof(ngx_http_tambex_main_conf_t, worker_memory),
      NULL },

      ngx_null_command
};


static ngx_http_module_t  ngx_http_tambex_module_ctx = {
    ngx_http_tambex_add_variables,         /* preconfiguration */
    ngx_http_tambex_init,                  /* postconfiguration */

    ngx_http_tambex_create_main_conf,      /* create main configuration */
    ngx_http_tambex_init_main_conf,        /* init main configuration */

    ngx_http_tambex_create_srv_conf,       /* create server configuration */
    ngx_http_tambex_merge_srv_conf,        /* merge server configuration */

    NULL,                                  /* create location configuration */
    NULL                                   /* merge location configuration */
};


ngx_module_t  ngx_http_tambex_module = {
    NGX_MODULE_V1,
    &ngx_http_tambex_module_ctx,           /* module context */
    ngx_http_tambex_commands,              /* module directives */
    NGX_HTTP_MODULE,                       /* module type */
    NULL,                                  /* init master */
    NULL,                                  /* init module */
    NULL,                                  /* init process */
    NULL,                                  /* init thread */
    NULL,                                  /* exit thread */
    NULL,                                  /* exit process */
    NULL,                                  /* exit master */
    NGX_MODULE_V1_PADDING
};


static ngx_http_variable_t  ngx_http_tambex_vars[] = {

    { ngx_string("tambex"), NULL, ngx_http_tambex_variable,
      NGX_HTTP_TAMBEX_VAR_KIND, NGX_HTTP_VAR_NOCACHEABLE, 0 },

    { ngx_string("tambex_ids"), NULL, ngx_http_tambex_variable,
      NGX_HTTP_TAMBEX_VAR_IDS, NGX_HTTP_VAR_NOCACHEABLE, 0 },

    { ngx_string("tambex_saved"), NULL, ngx_http_tambex_variable,
      NGX_HTTP_TAMBEX_VAR_SAVED, NGX_HTTP_VAR_NOCACHEABLE, 0 },

    { ngx_string("tambex_reason"), NULL, ngx_http_tambex_variable,
      NGX_HTTP_TAMBEX_VAR_REASON, NGX_HTTP_VAR_NOCACHEABLE, 0 },

      ngx_http_null_variable
};


static ngx_str_t  ngx_http_tambex_kinds[] = {
    ngx_string("plain"),
    ngx_string("offer"),
    ngx_string("compressed"),
    ngx_string("stop"),
    ngx_string("rejected")
};


/*
 * Every reason a request is rejected for, the server library's and the
 * module's own; docs/nginx.md lists the same, and nginx refuses to start
 * when the library gives one this table lacks.
 */
static ngx_http_tambex_reason_t  ngx_http_tambex_reasons[] = {

    /* the usual: no state to expand with, as after a reload, a restart or
     * a closed keep-alive connection */
    { ngx_string("entries without state"), NGX_LOG_INFO, 1, 0, 0 },

    /* the request in full meets the same limit, which nginx itself logs
     * at info */
    { ngx_string("expanded line too long"), NGX_LOG_INFO, 0, 0, 0 },
    { ngx_string("expanded head too large"), NGX_LOG_INFO, 0, 0, 0 },
    { ngx_string("expanded head has too many lines"), NGX_LOG_INFO, 0, 0, 0 },

    /* a client that does not speak the protocol as it is spoken */
    { ngx_string("entries beside a stop"), NGX_LOG_WARN, 1, 0, 0 },
    { ngx_string("two entries headers"), NGX_LOG_WARN, 1, 0, 0 },
    { ngx_string("malformed entries"), NGX_LOG_WARN, 1, 0, 0 },
    { ngx_string("unknown dictionary id"), NGX_LOG_WARN, 1, 0, 0 },
    { ngx_string("unknown id"), NGX_LOG_WARN, 1, 0, 0 },
    { ngx_string("too many ids"), NGX_LOG_WARN, 1, 0, 0 },
    { ngx_string("expansion too large"), NGX_LOG_WARN, 1, 0, 0 },
    { ngx_string("name sent in full and as id"), NGX_LOG_WARN, 1, 0, 0 },
    { ngx_string("expanded line invalid"), NGX_LOG_WARN, 0, 0, 0 },

    /* a hop that carries several clients on one connection */
    { ngx_string("through a proxy"), NGX_LOG_WARN, 1, 0, 0 },
    { ngx_string("shared connection"), NGX_LOG_WARN, 0, 0, 0 },
    { ngx_string("another server block"), NGX_LOG_WARN, 0, 0, 0 },

    /* this nginx: a connection state that cannot be made (out of memory),
     * a max_headers limit that cannot be read */
    { ngx_string("no state"), NGX_LOG_WARN, 0, 0, 0 },
    { ngx_string("max_headers unreadable"), NGX_LOG_WARN, 0, 0, 0 },

    /* an offer answered without a dictionary: the worker's states hold
     * tambex_worker_memory */
    { ngx_string("worker memory"), NGX_LOG_INFO, 0, 0, 0 },

    { ngx_null_string, 0, 0, 0, 0 }
};

#define NGX_HTTP_TAMBEX_REASONS                                              \
    (sizeof(ngx_http_tambex_reasons) / sizeof(ngx_http_tambex_reason_t) - 1)

/* a warn line per reason and process at most this often, in seconds */
#define NGX_HTTP_TAMBEX_WARN_EVERY  60


/* What tambex_status shows of ngx_http_tambex_counter_e, in its order. */
typedef struct {
    ngx_str_t                name;
    ngx_str_t                labels;
    ngx_str_t                type;
    ngx_str_t                help;
} ngx_http_tambex_metric_t;

static ngx_http_tambex_metric_t  ngx_http_tambex_metrics[] = {
    { ngx_string("tambex_connections_total"), ngx_null_string,
      ngx_string("counter"),
      ngx_string("Client connections that offered the protocol.") },
    { ngx_string("tambex_offers_answered_total"), ngx_null_string,
      ngx_string("counter"),
      ngx_string("Offers answered with a dictionary.") },
    { ngx_string("tambex_compressed_requests_total"), ngx_null_string,
      ngx_string("counter"),
      ngx_string("Compressed requests expanded and passed on.") },
    { ngx_string("tambex_expanded_ids_total"), ngx_null_string,
      ngx_string("counter"),
      ngx_string("Ids that compressed requests listed and were expanded.") },
    { ngx_string("tambex_expanded_header_bytes_total"), ngx_null_string,
      ngx_string("counter"),
      ngx_string("Bytes of the request header lines expanded from ids.") },
    { ngx_string("tambex_entries_header_bytes_total"), ngx_null_string,
      ngx_string("counter"),
      ngx_string("Bytes of the entries header lines they came in; "
                 "request header bytes saved = expanded - entries.") },
    { ngx_string("tambex_answer_header_bytes_total"), ngx_null_string,
      ngx_string("counter"),
      ngx_string("Bytes of the protocol header lines added to responses.") },
    { ngx_string("tambex_stops_total"), ngx_string("by=\"client\""),
      ngx_string("counter"),
      ngx_string("Stops of the protocol on a connection, by the client or "
                 "by the module (a pipelined request).") },
    { ngx_string("tambex_stops_total"), ngx_string("by=\"server\""),
      ngx_string("counter"), ngx_null_string },
    { ngx_string("tambex_connections_with_state"), ngx_null_string,
      ngx_string("gauge"),
      ngx_string("Client connections with protocol state now, stopped "
                 "ones included.") }
};

static ngx_str_t  ngx_http_tambex_rejected_metric =
    ngx_string("tambex_rejected_requests_total");
static ngx_str_t  ngx_http_tambex_rejected_help =
    ngx_string("Compressed requests answered 400 with the stop, by reason.");

/* a name no other module or configuration is likely to give a zone */
static ngx_str_t  ngx_http_tambex_status_zone_name =
    ngx_string("ngx_http_tambex_module");


static ngx_str_t  ngx_http_tambex_entries_name = ngx_string("x-TAMbex-Entries");
static ngx_str_t  ngx_http_tambex_offer_name = ngx_string("x-TAMbex");


static ngx_http_output_header_filter_pt  ngx_http_next_header_filter;

/* what an expanded header of a name nginx has no handler for is filed as */
static ngx_http_header_t  ngx_http_tambex_unknown_header;

/* the entries of nginx's ngx_http_headers_in[] */
static ngx_uint_t     ngx_http_tambex_headers_in_n;

/*
 * The server library's memory held by this worker's connection states, as
 * tambex_server_conn_memory() counts it, against tambex_worker_memory.
 */
static size_t  ngx_http_tambex_held;

/* where this nginx keeps its max_headers limit */
static ngx_http_tambex_max_headers_t  ngx_http_tambex_max_headers;


static ngx_int_t
ngx_http_tambex_post_read_handler(ngx_http_request_t *r)
{
    size_t                       entries_bytes;
    ngx_int_t                    rc;
    ngx_uint_t                   protocol, shared;
    ngx_connection_t            *c;
    ngx_http_tambex_conn_t      *tc;
    ngx_http_tambex_srv_conf_t  *tscf;

    if (r != r->main) {
        return NGX_DECLINED;
    }

    tscf = ngx_http_get_module_srv_conf(r, ngx_http_tambex_module);

    /*
     * The protocol runs on HTTP/1.x connections, one request at a time.
     * An HTTP/2 or HTTP/3 request is never decoded; where the protocol is
     * on, its protocol headers are removed so that none reaches the
     * application.
     */

    if (r->http_version >= NGX_HTTP_VERSION_20) {
        if (!tscf->enable
            || !ngx_http_tambex_protocol_headers(&r->headers_in.headers,
                                                 NULL))
        {
            return NGX_DECLINED;
        }

        return ngx_http_tambex_remove_protocol_headers(r);
    }

    c = r->connection;
    tc = ngx_http_tambex_find_conn(c);

    protocol = ngx_http_tambex_protocol_headers(&r->headers_in.headers,
                                                &entries_bytes);

    if (tc == NULL && (!tscf->enable || !protocol)) {
        return NGX_DECLINED;
    }

    shared = ngx_http_tambex_is_shared(r, tscf);

    if (tc == NULL) {
        tc = ngx_http_tambex_create_conn(c, tscf);
        if (tc == NULL) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }
    }

    if (tc->conn == NULL) {
        /*
         * A new connection, or one whose state could not be made or was
         * freed for the worker's budget: an offer may start one now.
         */

        if (!protocol) {
            return NGX_DECLINED;
        }

        if (shared || !tscf->enable) {
            rc = ngx_http_tambex_drop(tc, c, tscf);

        } else if ((protocol & NGX_HTTP_TAMBEX_OFFERS)
                   && !ngx_http_tambex_admits(r, tscf))
        {
            rc = ngx_http_tambex_refuse_offer(tc, c, tscf);

        } else {
            rc = ngx_http_tambex_start(tc, c, tscf);
        }

        if (rc != NGX_OK) {
            return ngx_http_tambex_without_state(r, tc, protocol);
        }

        return ngx_http_tambex_decode(r, tc, entries_bytes);
    }

    /*
     * The state serves the server block it was created under only. A
     * compressed request routed elsewhere cannot be expanded there: it is
     * rejected, and the state dropped, so that ids learnt under one
     * block's rules are never injected under another's. An offer to
     * another block where the protocol is on starts over under that
     * block; anything else stops the protocol on the connection (protocol
     * headers are still removed). A hop that shares its connections among
     * clients never gets the protocol.
     */

    if (tc->owner && (tc->owner != tscf || shared)) {

        if (protocol & NGX_HTTP_TAMBEX_ENTRIES) {
            /* rejected whether or not a stopped state could be made */
            (void) ngx_http_tambex_drop(tc, c, tscf);

            ngx_http_tambex_begin(r, tc, NGX_HTTP_TAMBEX_REJECTED);

            return ngx_http_tambex_reject(r, tc,
                                          shared ? "shared connection"
                                                 : "another server block");
        }

        if ((protocol & NGX_HTTP_TAMBEX_OFFERS) && tscf->enable && !shared) {
            /* the old state goes first: it no longer counts */
            ngx_http_tambex_free_state(tc);

            rc = ngx_http_tambex_admits(r, tscf)
                 ? ngx_http_tambex_start(tc, c, tscf)
                 : ngx_http_tambex_refuse_offer(tc, c, tscf);

            if (rc != NGX_OK) {
                return ngx_http_tambex_without_state(r, tc, protocol);
            }

        } else if (ngx_http_tambex_drop(tc, c, tscf) != NGX_OK) {
            return ngx_http_tambex_without_state(r, tc, protocol);
        }
    }

    return ngx_http_tambex_decode(r, tc, entries_bytes);
}


/*
 * Serves a request without the protocol when the connection's state cannot
 * be made (the library is out of memory): its protocol headers are
 * removed, an offer gets no dictionary, and a compressed request, which
 * cannot be expanded, is answered 400 with the stop so that the client
 * sends it again in full. A later offer on the connection tries again.
 */

static ngx_int_t
ngx_http_tambex_without_state(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, ngx_uint_t protocol)
{
    ngx_log_error(NGX_LOG_WARN, r->connection->log, 0,
                  "tambex: no memory for the connection's protocol state, "
                  "the request is served without the protocol");

    ngx_http_tambex_begin(r, tc, NGX_HTTP_TAMBEX_PLAIN);
    tc->answered = 1;
    tc->refused_offer = 0;

    if (protocol & NGX_HTTP_TAMBEX_ENTRIES) {
        tc->answered = 0;
        return ngx_http_tambex_reject(r, tc, "no state");
    }

    ngx_str_set(&tc->reason, "no state");

    return ngx_http_tambex_remove_protocol_headers(r);
}


/*
 * Removes the protocol headers from a request that is not decoded: the
 * header list is rebuilt without them and the fields nginx keeps are
 * filed again into it.
 */

static ngx_int_t
ngx_http_tambex_remove_protocol_headers(ngx_http_request_t *r)
{
    u_char           *expanded;
    ngx_uint_t        i, n;
    ngx_list_t        headers;
    ngx_list_part_t  *part;
    ngx_table_elt_t  *h, *copy;

    n = 0;
    for (part = &r->headers_in.headers.part; part; part = part->next) {
        n += part->nelts;
    }

    if (ngx_list_init(&headers, r->pool, n ? n : 1, sizeof(ngx_table_elt_t))
        != NGX_OK)
    {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    for (part = &r->headers_in.headers.part; part; part = part->next) {
        h = part->elts;

        for (i = 0; i < part->nelts; i++) {
            if (tambex_server_is_protocol_header((const char *) h[i].key.data,
                                                 h[i].key.len))
            {
                continue;
            }

            copy = ngx_list_push(&headers);
            if (copy == NULL) {
                return NGX_HTTP_INTERNAL_SERVER_ERROR;
            }

            *copy = h[i];
        }
    }

    /* none of them was expanded */
    expanded = ngx_pcalloc(r->pool, n ? n : 1);
    if (expanded == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    /* the single part moves with the copy, see ngx_http_tambex_rebuild() */
    r->headers_in.headers = headers;
    r->headers_in.headers.last = &r->headers_in.headers.part;

    return ngx_http_tambex_refile(r, expanded, NULL);
}


/*
 * Decodes the request with the connection's state. `entries_bytes` is the
 * size of its entries header lines as they came, as
 * ngx_http_tambex_protocol_headers() counted them.
 */

static ngx_int_t
ngx_http_tambex_decode(ngx_http_request_t *r, ngx_http_tambex_conn_t *tc,
    size_t entries_bytes)
{
    ngx_int_t              rc;
    ngx_uint_t             i, n, refused;
    ngx_list_part_t       *part;
    ngx_table_elt_t       *header, **olds;
    tambex_server_header  *in;
    tambex_server_result   result;

    refused = 0;

    n = 0;
    for (part = &r->headers_in.headers.part; part; part = part->next) {
        n += part->nelts;
    }

    in = ngx_palloc(r->pool, (n ? n : 1) * sizeof(tambex_server_header));
    olds = ngx_palloc(r->pool, (n ? n : 1) * sizeof(ngx_table_elt_t *));
    if (in == NULL || olds == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    n = 0;

    for (part = &r->headers_in.headers.part; part; part = part->next) {
        header = part->elts;

        for (i = 0; i < part->nelts; i++) {
            olds[n] = &header[i];
            in[n].name = (const char *) header[i].key.data;
            in[n].name_len = header[i].key.len;
            in[n].value = (const char *) header[i].value.data;
            in[n].value_len = header[i].value.len;
            n++;
        }
    }

    result = tambex_server_decode(tc->conn, in, n);
    ngx_http_tambex_count_memory(tc);

    ngx_log_debug1(NGX_LOG_DEBUG_HTTP, r->connection->log, 0,
                   "tambex decode: %d", (int) result);

    ngx_http_tambex_count_decoded(tc, result);

    switch (result) {

    case TAMBEX_SERVER_PLAIN:
        ngx_http_tambex_begin(r, tc, NGX_HTTP_TAMBEX_PLAIN);
        break;

    case TAMBEX_SERVER_OFFER:
        ngx_http_tambex_begin(r, tc, NGX_HTTP_TAMBEX_OFFER);
        break;

    case TAMBEX_SERVER_COMPRESSED:
        ngx_http_tambex_begin(r, tc, NGX_HTTP_TAMBEX_COMPRESSED);
        break;

    case TAMBEX_SERVER_CLIENT_STOP:
        ngx_http_tambex_begin(r, tc, NGX_HTTP_TAMBEX_STOP);
        break;

    case TAMBEX_SERVER_REJECTED:
        ngx_http_tambex_begin(r, tc, NGX_HTTP_TAMBEX_REJECTED);
        return ngx_http_tambex_reject(r, tc,
                                      tambex_server_reject_reason(tc->conn));

    default: /* TAMBEX_SERVER_ERROR: the call itself was wrong */
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    if (tc->refused_offer) {
        tc->refused_offer = 0;
        ngx_str_set(&tc->reason, "worker memory");
        refused = 1;
    }

    /*
     * A pipelined request was sent before the client read the previous
     * answer, so ids given now could be learnt against the wrong request:
     * the protocol is stopped on such a connection instead.
     */

    if (r->pipeline) {
        tambex_server_stop(tc->conn);
        ngx_http_tambex_count(tc, NGX_HTTP_TAMBEX_N_SERVER_STOPS, 1);
        ngx_http_tambex_count_memory(tc);
    }

    /*
     * A plain request expands nothing: the same number of headers means
     * that none was removed either (a stray protocol header is removed, so
     * that it never reaches the application).
     */

    if (result == TAMBEX_SERVER_PLAIN
        && tambex_server_decoded_count(tc->conn) == n)
    {
        rc = NGX_DECLINED;

    } else {
        rc = ngx_http_tambex_rebuild(r, tc, olds, n, entries_bytes);
    }

    if (rc == NGX_DECLINED && result == TAMBEX_SERVER_COMPRESSED) {
        ngx_http_tambex_count(tc, NGX_HTTP_TAMBEX_N_COMPRESSED, 1);
        ngx_http_tambex_count(tc, NGX_HTTP_TAMBEX_N_IDS, tc->ids);
        ngx_http_tambex_count(tc, NGX_HTTP_TAMBEX_N_EXPANDED_BYTES,
                              tc->saved + (off_t) entries_bytes);
        ngx_http_tambex_count(tc, NGX_HTTP_TAMBEX_N_ENTRIES_BYTES,
                              entries_bytes);
    }

    /*
     * The stopped state that removed a refused offer's headers is freed at
     * once, so that connections over the budget hold nothing: the next
     * request with a protocol header makes whatever state it needs.
     */

    if (refused) {
        ngx_http_tambex_free_state(tc);
    }

    return rc;
}


/*
 * Replaces nginx's request header list by the library's decoded headers in
 * their order: each passed-through header keeps its table element (moved
 * into the new list), each expanded one's name is parsed as nginx parses a
 * line it reads. The expanded head must fit the block's header buffers and
 * max_headers, as the request in full would have had to. Then every header
 * is filed again through nginx's handlers, in one pass over the list.
 */

static ngx_int_t
ngx_http_tambex_rebuild(ngx_http_request_t *r, ngx_http_tambex_conn_t *tc,
    ngx_table_elt_t **olds, ngx_uint_t n, size_t entries_bytes)
{
    long                       source;
    size_t                     line, head, head_max, line_max, expanded;
    ngx_int_t                  rc;
    ngx_uint_t                 i, count;
    u_char                    *expanded_at;
    ngx_uint_t                 e;
    ngx_http_header_t        **handlers, *hh;
    ngx_list_t                 headers;
    ngx_table_elt_t           *h;
    tambex_server_header       hdr;
    ngx_http_core_srv_conf_t  *cscf;

    ngx_uint_t                 max_headers;

    cscf = ngx_http_get_module_srv_conf(r, ngx_http_core_module);

    line_max = cscf->large_client_header_buffers.size;
    head_max = cscf->large_client_header_buffers.num
               * cscf->large_client_header_buffers.size;
    head_max = ngx_max(head_max, cscf->client_header_buffer_size);

    count = tambex_server_decoded_count(tc->conn);

    if (ngx_list_init(&headers, r->pool, count ? count : 1,
                      sizeof(ngx_table_elt_t))
        != NGX_OK)
    {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    /* which entries of the new list were expanded, and nginx's entry for
     * each of those, in list order */
    expanded_at = ngx_pcalloc(r->pool, count ? count : 1);
    handlers = ngx_palloc(r->pool,
                          (count ? count : 1) * sizeof(ngx_http_header_t *));
    e = 0;
    if (expanded_at == NULL || handlers == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    /* the request line and the empty line that ends the head */
    head = r->request_line.len + 2 * (sizeof(CRLF) - 1);
    expanded = 0;

    for (i = 0; i < count; i++) {
        if (tambex_server_decoded_header(tc->conn, i, &hdr, &source) != 0) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }

        line = hdr.name_len + hdr.value_len + sizeof(": " CRLF) - 1;
        head += line;

        h = ngx_list_push(&headers);
        if (h == NULL) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }

        if (source >= 0 && (ngx_uint_t) source < n) {
            *h = *olds[source];
            continue;
        }

        expanded += line;

        if (line > line_max) {
            return ngx_http_tambex_refuse(r, tc, "expanded line too long");
        }

        rc = ngx_http_tambex_file_expanded(r, tc, cscf, &hdr, h, &hh);

        if (rc == NGX_DECLINED) {
            /* ignored as nginx ignores an invalid header line */
            headers.last->nelts--;
            continue;
        }

        if (rc == NGX_HTTP_BAD_REQUEST) {
            return ngx_http_tambex_refuse(r, tc, "expanded line invalid");
        }

        if (rc != NGX_OK) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }

        expanded_at[headers.part.nelts - 1] = 1;
        handlers[e++] = hh;
    }

    if (head > head_max) {
        return ngx_http_tambex_refuse(r, tc, "expanded head too large");
    }

    /* a head with nothing expanded is one nginx has held to its limit */

    switch (expanded ? ngx_http_tambex_max_headers_limit(r, &max_headers)
                     : NGX_DECLINED)
    {

    case NGX_OK:
        if (headers.part.nelts > max_headers) {
            return ngx_http_tambex_refuse(r, tc,
                                          "expanded head has too many lines");
        }
        break;

    case NGX_ERROR:
        return ngx_http_tambex_refuse(r, tc, "max_headers unreadable");

    default: /* NGX_DECLINED: no such limit */
        break;
    }

    tc->ids = tambex_server_decoded_ids(tc->conn);
    tc->saved = (off_t) expanded - (off_t) entries_bytes;

    /*
     * The list has a single part, which the copy moves: its "last" must
     * point at the part's new place, or a later ngx_list_push() from any
     * module would write into this function's dead stack frame.
     */

    r->headers_in.headers = headers;
    r->headers_in.headers.last = &r->headers_in.headers.part;

    return ngx_http_tambex_refile(r, expanded_at, handlers);
}


/*
 * Fills `h` for an expanded header as ngx_http_tambex_parse_expanded()
 * does, from the connection's kept names when nginx's parser has accepted
 * these bytes under the same block's rules before; else through that
 * function, keeping the name when the parser accepts it. Its results are
 * that function's; with NGX_OK, `*hh` is nginx's entry for the name (its
 * handler), or ngx_http_tambex_unknown_header.
 */

static ngx_int_t
ngx_http_tambex_file_expanded(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, ngx_http_core_srv_conf_t *cscf,
    tambex_server_header *hdr, ngx_table_elt_t *h, ngx_http_header_t **hh)
{
    u_char                  *p;
    size_t                   len;
    ngx_int_t                rc;
    ngx_uint_t                  kept;
    ngx_http_tambex_name_t     *slot;
    ngx_http_core_main_conf_t  *cmcf;

    slot = ngx_http_tambex_name_slot(tc, cscf, hdr, &kept);
    len = hdr->name_len;

    if (kept) {
        /* the name and its NUL, its lower case, the value and its NUL */

        p = ngx_pnalloc(r->pool, 2 * len + 1 + hdr->value_len + 1);
        if (p == NULL) {
            return NGX_ERROR;
        }

        h->hash = slot->hash;

        h->key.len = len;
        h->key.data = p;
        p = ngx_cpymem(p, slot->bytes, len);
        *p++ = '\0';

        h->lowcase_key = p;
        p = ngx_cpymem(p, slot->bytes + len, len);

        h->value.len = hdr->value_len;
        h->value.data = p;
        *ngx_cpymem(p, hdr->value, hdr->value_len) = '\0';

#if (NGX_HTTP_TAMBEX_HEADER_CHAINS)
        h->next = NULL;
#endif

        *hh = slot->header;

        return NGX_OK;
    }

    rc = ngx_http_tambex_parse_expanded(r, cscf, hdr, h);

    if (rc != NGX_OK) {
        return rc;
    }

    cmcf = ngx_http_get_module_main_conf(r, ngx_http_core_module);

    *hh = ngx_hash_find(&cmcf->headers_in_hash, h->hash, h->lowcase_key,
                        h->key.len);
    if (*hh == NULL) {
        *hh = &ngx_http_tambex_unknown_header;
    }

    if (slot) {
        ngx_http_tambex_keep_name(tc, slot, h, *hh);
    }

    return NGX_OK;
}


/*
 * The slot of the connection's kept names for `hdr`'s name, under the
 * rules of `cscf` (names kept under another block's rules are forgotten
 * first): `*kept` tells whether it holds the name already, else it is the
 * slot to keep the name in. NULL when there is no memory for the slots
 * (the name is then parsed every time).
 */

static ngx_http_tambex_name_t *
ngx_http_tambex_name_slot(ngx_http_tambex_conn_t *tc,
    ngx_http_core_srv_conf_t *cscf, tambex_server_header *hdr,
    ngx_uint_t *kept)
{
    size_t                    len;
    ngx_uint_t                i, k;
    const u_char             *p;
    ngx_http_tambex_name_t   *slot, *free;
    ngx_http_tambex_names_t  *names;

    *kept = 0;
    names = tc->names;

    if (names == NULL) {
        names = ngx_calloc(sizeof(ngx_http_tambex_names_t), tc->log);
        if (names == NULL) {
            return NULL;
        }

        tc->names = names;
        names->rules = cscf;
        ngx_http_tambex_count_memory(tc);
    }

    if (names->rules != cscf) {
        ngx_http_tambex_free_names(names);
        ngx_memzero(names, sizeof(ngx_http_tambex_names_t));
        names->rules = cscf;
        ngx_http_tambex_count_memory(tc);
    }

    /*
     * The first of a few slots from one picked by the name's length and
     * last bytes that holds the name, else one that holds nothing yet,
     * else the first of them. (Where the library keeps a name can change
     * as it learns more, so that is not what picks the slot.)
     */

    len = hdr->name_len;
    k = len;

    if (len) {
        p = (const u_char *) hdr->name + len - 1;
        k = k * 7 + p[0] + (len > 1 ? 3 * p[-1] : 0);
    }

    free = NULL;

    for (i = 0; i < NGX_HTTP_TAMBEX_PROBES; i++) {
        slot = &names->names[(k + i) % NGX_HTTP_TAMBEX_NAMES];

        if (slot->len == hdr->name_len && slot->bytes
            && ngx_memcmp(slot->bytes, hdr->name, hdr->name_len) == 0)
        {
            *kept = 1;
            return slot;
        }

        if (free == NULL && slot->bytes == NULL) {
            free = slot;
        }
    }

    return free ? free : &names->names[k % NGX_HTTP_TAMBEX_NAMES];
}


/* Keeps in `slot` the name of `h`, just accepted by nginx's parser. */

static void
ngx_http_tambex_keep_name(ngx_http_tambex_conn_t *tc,
    ngx_http_tambex_name_t *slot, ngx_table_elt_t *h, ngx_http_header_t *hh)
{
    u_char  *bytes;
    size_t   len;

    len = h->key.len;

    if (slot->size < 2 * len) {
        bytes = ngx_alloc(2 * len, tc->log);
        if (bytes == NULL) {
            return;
        }

        if (slot->bytes) {
            ngx_free(slot->bytes);
        }

        slot->bytes = bytes;
        tc->names->held += 2 * len - slot->size;
        slot->size = 2 * len;
        ngx_http_tambex_count_memory(tc);
    }

    ngx_memcpy(slot->bytes, h->key.data, len);
    ngx_memcpy(slot->bytes + len, h->lowcase_key, len);
    slot->len = len;
    slot->hash = h->hash;
    slot->header = hh;
}


static size_t
ngx_http_tambex_names_memory(ngx_http_tambex_names_t *names)
{
    if (names == NULL) {
        return 0;
    }

    return sizeof(ngx_http_tambex_names_t) + names->held;
}


static void
ngx_http_tambex_free_names(ngx_http_tambex_names_t *names)
{
    ngx_uint_t  i;

    for (i = 0; i < NGX_HTTP_TAMBEX_NAMES; i++) {
        if (names->names[i].bytes) {
            ngx_free(names->names[i].bytes);
        }
    }
}


/*
 * Parses an expanded header's name as nginx parses the name of a header
 * line it reads, with the server block's underscores_in_headers and
 * ignore_invalid_headers, and fills `h` as nginx fills the table element of
 * a header line. The value is taken as it is: the library gives ids only to
 * values without CR, LF and NUL, learnt from lines nginx had parsed, so it
 * is what nginx's parser would make of it. NGX_DECLINED when nginx would
 * ignore the line, NGX_HTTP_BAD_REQUEST when it would refuse the request.
 */

static ngx_int_t
ngx_http_tambex_parse_expanded(ngx_http_request_t *r,
    ngx_http_core_srv_conf_t *cscf, tambex_server_header *hdr,
    ngx_table_elt_t *h)
{
    u_char     *p;
    ngx_int_t   rc;
    ngx_buf_t   b;

    /* "name:" CRLF, then the value and its NUL */

    p = ngx_pnalloc(r->pool,
                    hdr->name_len + sizeof(":" CRLF) - 1 + hdr->value_len + 1);
    if (p == NULL) {
        return NGX_ERROR;
    }

    ngx_memzero(&b, sizeof(ngx_buf_t));
    b.start = p;
    b.pos = p;

    p = ngx_cpymem(p, hdr->name, hdr->name_len);
    *p++ = ':';
    *p++ = CR;
    *p++ = LF;

    b.last = p;
    b.end = p;

    h->value.len = hdr->value_len;
    h->value.data = p;
    *ngx_cpymem(p, hdr->value, hdr->value_len) = '\0';

    /* the request's own header lines have all been parsed by now */
    r->state = 0;
    rc = ngx_http_parse_header_line(r, &b, cscf->underscores_in_headers);
    r->state = 0;

    if (rc != NGX_OK || b.pos != b.last) {
        ngx_log_error(NGX_LOG_INFO, r->connection->log, 0,
                      "tambex: invalid expanded header line: \"%*s\"",
                      hdr->name_len, hdr->name);
        return NGX_HTTP_BAD_REQUEST;
    }

    if (r->invalid_header && cscf->ignore_invalid_headers) {
        ngx_log_error(NGX_LOG_INFO, r->connection->log, 0,
                      "client sent invalid header line: \"%*s\" (expanded)",
                      r->header_name_end - r->header_name_start,
                      r->header_name_start);
        return NGX_DECLINED;
    }

    h->hash = r->header_hash;

    h->key.len = r->header_name_end - r->header_name_start;
    h->key.data = r->header_name_start;
    h->key.data[h->key.len] = '\0';

    h->lowcase_key = ngx_pnalloc(r->pool, h->key.len);
    if (h->lowcase_key == NULL) {
        return NGX_ERROR;
    }

    if (h->key.len == r->lowcase_index) {
        ngx_memcpy(h->lowcase_key, r->lowcase_header, h->key.len);

    } else {
        ngx_strlow(h->lowcase_key, h->key.data, h->key.len);
    }

#if (NGX_HTTP_TAMBEX_HEADER_CHAINS)
    h->next = NULL;
#endif

    return NGX_OK;
}


/*
 * Files every header of the rebuilt list, in list order, as nginx files
 * the headers it reads: the fields nginx keeps (user agent, referer,
 * cookies, ...) point into the new list and keep repeated headers in the
 * order they now come in. An expanded header goes through nginx's own
 * handler, so a second value for a header of one value gets nginx's own
 * 400 and the handler's other work (the user agent's browser flags, say)
 * is done; a passed-through header had all that done when nginx read it,
 * and is only filed again, at the tail of its field, so that the pass
 * stays linear in the number of headers. `expanded` tells the expanded
 * entries of the list, and `handlers` holds nginx's entry for each of them
 * in list order, found as it was expanded. NGX_DONE when a handler has
 * finalized the request.
 */

static ngx_int_t
ngx_http_tambex_refile(ngx_http_request_t *r, u_char *expanded,
    ngx_http_header_t **handlers)
{
    ngx_uint_t                  i, k, index;
    ngx_list_part_t            *part;
    ngx_table_elt_t            *h, **ph;
    ngx_http_header_t          *hh;
    ngx_http_core_main_conf_t  *cmcf;
#if (NGX_HTTP_TAMBEX_HEADER_CHAINS)
    ngx_table_elt_t          ***tails;
#else
    ngx_array_t                *a;
#endif

#if (NGX_HTTP_TAMBEX_HEADER_CHAINS)
    /* where the next header of each field goes */
    tails = ngx_palloc(r->pool,
                       ngx_http_tambex_headers_in_n * sizeof(ngx_table_elt_t **));
    if (tails == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
#endif

    for (index = 0; index < ngx_http_tambex_headers_in_n; index++) {
        hh = &ngx_http_headers_in[index];
        ph = (ngx_table_elt_t **) ((char *) &r->headers_in + hh->offset);

#if (NGX_HTTP_TAMBEX_HEADER_CHAINS)
        tails[index] = ph;
#else
        if (ngx_http_tambex_is_array(hh->offset)) {
            ((ngx_array_t *) ph)->nelts = 0;
            continue;
        }
#endif

        *ph = NULL;
    }

    cmcf = ngx_http_get_module_main_conf(r, ngx_http_core_module);

    k = 0;

    for (part = &r->headers_in.headers.part; part; part = part->next) {
        h = part->elts;

        for (i = 0; i < part->nelts; i++, k++) {
            if (expanded[k]) {
                hh = *handlers++;

                if (hh == &ngx_http_tambex_unknown_header) {
                    continue;
                }

                index = hh - ngx_http_headers_in;

                if (hh->handler(r, &h[i], hh->offset) != NGX_OK) {
                    return NGX_DONE;
                }

#if (NGX_HTTP_TAMBEX_HEADER_CHAINS)
                /* the handler has put the header last in its chain */
                tails[index] = &h[i].next;
#endif
                continue;
            }

            hh = ngx_hash_find(&cmcf->headers_in_hash, h[i].hash,
                               h[i].lowcase_key, h[i].key.len);
            if (hh == NULL) {
                continue;
            }

            index = hh - ngx_http_headers_in;

            ph = (ngx_table_elt_t **) ((char *) &r->headers_in + hh->offset);

#if (NGX_HTTP_TAMBEX_HEADER_CHAINS)
            *tails[index] = &h[i];
            h[i].next = NULL;
            tails[index] = &h[i].next;
#else
            if (ngx_http_tambex_is_array(hh->offset)) {
                a = (ngx_array_t *) ph;

                if (a->elts == NULL
                    && ngx_array_init(a, r->pool, 1, sizeof(ngx_table_elt_t *))
                       != NGX_OK)
                {
                    return NGX_HTTP_INTERNAL_SERVER_ERROR;
                }

                ph = ngx_array_push(a);
                if (ph == NULL) {
                    return NGX_HTTP_INTERNAL_SERVER_ERROR;
                }

                *ph = &h[i];

            } else if (*ph == NULL) {
                *ph = &h[i];
            }
#endif
        }
    }

    return NGX_DECLINED;
}


#if !(NGX_HTTP_TAMBEX_HEADER_CHAINS)

/* nginx before 1.23 keeps Cookie and X-Forwarded-For in arrays */

static ngx_uint_t
ngx_http_tambex_is_array(ngx_uint_t offset)
{
    return offset == offsetof(ngx_http_headers_in_t, cookies)
#if (NGX_HTTP_X_FORWARDED_FOR)
           || offset == offsetof(ngx_http_headers_in_t, x_forwarded_for)
#endif
           ;
}

#endif


/*
 * Rejects a request the library accepted but nginx could not take as it
 * expanded: the state is dropped, as for any other rejection.
 */

static ngx_int_t
ngx_http_tambex_refuse(ngx_http_request_t *r, ngx_http_tambex_conn_t *tc,
    const char *reason)
{
    ngx_http_tambex_srv_conf_t  *tscf;

    tscf = ngx_http_get_module_srv_conf(r, ngx_http_tambex_module);

    /* rejected whether or not a stopped state could be made */
    (void) ngx_http_tambex_drop(tc, r->connection, tscf);

    return ngx_http_tambex_reject(r, tc, reason);
}


/*
 * The 400 answer to a rejected request, with the library's stop header
 * (added by the header filter). The connection stays open: the client
 * sends the request again in full, on it or on a new one. A client that
 * waits for "100 Continue" never gets it: its body was never asked for,
 * so the connection is closed after the answer instead of reading the
 * client's next bytes as that body.
 */

static ngx_int_t
ngx_http_tambex_reject(ngx_http_request_t *r, ngx_http_tambex_conn_t *tc,
    const char *reason)
{
    ngx_int_t                  rc;
    ngx_http_tambex_reason_t  *row;

    tc->kind = NGX_HTTP_TAMBEX_REJECTED;
    tc->rejected = 1;
    tc->ids = 0;
    tc->saved = 0;
    tc->reason.len = ngx_strlen(reason);
    tc->reason.data = (u_char *) reason;

    row = ngx_http_tambex_find_reason(&tc->reason);

    if (row) {
        ngx_http_tambex_count(tc, NGX_HTTP_TAMBEX_N_REJECTED
                                  + (row - ngx_http_tambex_reasons), 1);
    }

    ngx_http_tambex_log_rejection(r, row, &tc->reason);

    if (r->headers_in.expect && !r->expect_tested) {
        r->keepalive = 0;
    }

    r->expect_tested = 1;

    rc = ngx_http_discard_request_body(r);
    if (rc != NGX_OK) {
        return rc;
    }

    r->headers_out.status = NGX_HTTP_BAD_REQUEST;
    r->headers_out.content_length_n = 0;
    r->header_only = 1;

    rc = ngx_http_send_header(r);
    if (rc == NGX_ERROR || rc > NGX_OK) {
        return rc;
    }

    ngx_http_finalize_request(r, rc);

    return NGX_DONE;
}


/* Marks `r` as the request the connection's state decoded last. */

static void
ngx_http_tambex_begin(ngx_http_request_t *r, ngx_http_tambex_conn_t *tc,
    ngx_http_tambex_kind_e kind)
{
    tc->request = r;
    tc->number = r->connection->requests;
    tc->kind = kind;
    tc->ids = 0;
    tc->saved = 0;
    ngx_str_null(&tc->reason);
    tc->rejected = 0;
    tc->answered = 0;
}


static ngx_int_t
ngx_http_tambex_header_filter(ngx_http_request_t *r)
{
    int                          encoded;
    tambex_server_header         hdr;
    ngx_http_tambex_conn_t      *tc;
    ngx_http_tambex_srv_conf_t  *tscf;

    if (r != r->main) {
        return ngx_http_next_header_filter(r);
    }

    if (r->http_version >= NGX_HTTP_VERSION_20) {
        tscf = ngx_http_get_module_srv_conf(r, ngx_http_tambex_module);

        if (tscf->enable) {
            ngx_http_tambex_strip_protocol_headers(&r->headers_out.headers);
        }

        return ngx_http_next_header_filter(r);
    }

    tc = ngx_http_tambex_find_conn(r->connection);

    if (tc == NULL) {
        tscf = ngx_http_get_module_srv_conf(r, ngx_http_tambex_module);

        if (tscf->enable) {
            ngx_http_tambex_strip_protocol_headers(&r->headers_out.headers);
        }

        return ngx_http_next_header_filter(r);
    }

    ngx_http_tambex_strip_protocol_headers(&r->headers_out.headers);

    if (ngx_http_tambex_request_state(r) == NULL || tc->answered) {
        /* a request never decoded, such as one nginx refused itself */
        return ngx_http_next_header_filter(r);
    }

    tc->answered = 1;

    if (tc->rejected) {
        hdr = tambex_server_rejection_header();

    } else {
        encoded = tambex_server_encode(tc->conn, &hdr);
        ngx_http_tambex_count_memory(tc);

        if (tc->owner
            && ngx_http_tambex_held
               > ((ngx_http_tambex_main_conf_t *)
                  ngx_http_get_module_main_conf(r, ngx_http_tambex_module))
                 ->worker_memory)
        {
            /*
             * The ids this answer would give take the worker over its
             * budget: the state is freed at once and the answer goes
             * without its header (which pointed into the freed state). An
             * offer's answer is then one without a dictionary; a client
             * that holds ids from before has its next compressed request
             * answered 400 with the stop and sends it again in full, as
             * after any lost state.
             */
            ngx_http_tambex_free_state(tc);
            tc->owner = NULL;
            ngx_str_set(&tc->reason, "worker memory");

            return ngx_http_next_header_filter(r);
        }

        if (!encoded) {
            return ngx_http_next_header_filter(r);
        }
    }

    if (ngx_http_tambex_add_header(r, &hdr) != NGX_OK
        || ngx_http_tambex_make_private(r) != NGX_OK)
    {
        return NGX_ERROR;
    }

    ngx_http_tambex_count_answer(tc, &hdr);

    return ngx_http_next_header_filter(r);
}


/*
 * The response carries the protocol's header, and so this client's
 * dictionary id: its Cache-Control headers are replaced by one the library
 * makes private, and the headers the library names as outranking it in a
 * shared cache (X-Accel-Expires, Surrogate-Control, a fresh Expires, ...,
 * from the application or from add_header alike) are removed, so that no
 * shared cache in front stores it and hands it to another client.
 */

static ngx_int_t
ngx_http_tambex_make_private(ngx_http_request_t *r)
{
    size_t                 total, len;
    ngx_uint_t             i, n;
    ngx_list_part_t       *part;
    ngx_table_elt_t       *h, *cc;
    tambex_server_header  *in;

    static ngx_str_t  name = ngx_string("Cache-Control");

    ngx_http_tambex_drop_cache_overrides(r);

    n = 0;
    total = 0;

    for (part = &r->headers_out.headers.part; part; part = part->next) {
        h = part->elts;

        for (i = 0; i < part->nelts; i++) {
            if (h[i].hash && h[i].key.len == name.len
                && ngx_strncasecmp(h[i].key.data, name.data, name.len) == 0)
            {
                n++;
                total += h[i].value.len;
            }
        }
    }

    in = ngx_palloc(r->pool, (n ? n : 1) * sizeof(tambex_server_header));
    if (in == NULL) {
        return NGX_ERROR;
    }

    n = 0;

    for (part = &r->headers_out.headers.part; part; part = part->next) {
        h = part->elts;

        for (i = 0; i < part->nelts; i++) {
            if (h[i].hash && h[i].key.len == name.len
                && ngx_strncasecmp(h[i].key.data, name.data, name.len) == 0)
            {
                in[n].name = (const char *) h[i].key.data;
                in[n].name_len = h[i].key.len;
                in[n].value = (const char *) h[i].value.data;
                in[n].value_len = h[i].value.len;
                n++;

                /* replaced by the merged header */
                h[i].hash = 0;
            }
        }
    }

    cc = ngx_list_push(&r->headers_out.headers);
    if (cc == NULL) {
        return NGX_ERROR;
    }

    cc->hash = 0;
    cc->key = name;
    cc->lowcase_key = (u_char *) "cache-control";

    len = 7 + 2 * (n + total);
    cc->value.data = ngx_pnalloc(r->pool, len);
    if (cc->value.data == NULL) {
        return NGX_ERROR;
    }

    cc->value.len = tambex_server_private_cache_control(in, n,
                                                        (char *) cc->value.data,
                                                        len);
    if (cc->value.len == 0 || cc->value.len > len) {
        return NGX_ERROR;
    }

    cc->hash = 1;

#if (NGX_HTTP_TAMBEX_HEADER_CHAINS)
    cc->next = NULL;
    r->headers_out.cache_control = cc;
#else
    {
        ngx_table_elt_t  **ph;

        if (r->headers_out.cache_control.elts == NULL
            && ngx_array_init(&r->headers_out.cache_control, r->pool, 1,
                              sizeof(ngx_table_elt_t *))
               != NGX_OK)
        {
            return NGX_ERROR;
        }

        r->headers_out.cache_control.nelts = 0;

        ph = ngx_array_push(&r->headers_out.cache_control);
        if (ph == NULL) {
            return NGX_ERROR;
        }

        *ph = cc;
    }
#endif

    return NGX_OK;
}


/* Removes the response headers that would outrank a private Cache-Control. */

static void
ngx_http_tambex_drop_cache_overrides(ngx_http_request_t *r)
{
    ngx_uint_t        i;
    ngx_list_part_t  *part;
    ngx_table_elt_t  *h;

    for (part = &r->headers_out.headers.part; part; part = part->next) {
        h = part->elts;

        for (i = 0; i < part->nelts; i++) {
            if (h[i].hash == 0
                || tambex_server_overrides_private(
                       (const char *) h[i].key.data, h[i].key.len,
                       (const char *) h[i].value.data, h[i].value.len,
                       (long long) ngx_time())
                   != 1)
            {
                continue;
            }

            h[i].hash = 0;

            if (r->headers_out.expires == &h[i]) {
                r->headers_out.expires = NULL;
            }
        }
    }
}


static ngx_int_t
ngx_http_tambex_add_header(ngx_http_request_t *r, tambex_server_header *hdr)
{
    ngx_table_elt_t  *h;

    h = ngx_list_push(&r->headers_out.headers);
    if (h == NULL) {
        return NGX_ERROR;
    }

    h->key.len = hdr->name_len;
    h->key.data = ngx_pnalloc(r->pool, hdr->name_len);
    h->value.len = hdr->value_len;
    h->value.data = ngx_pnalloc(r->pool, hdr->value_len);

    if (h->key.data == NULL || h->value.data == NULL) {
        h->hash = 0;
        return NGX_ERROR;
    }

    ngx_memcpy(h->key.data, hdr->name, hdr->name_len);
    ngx_memcpy(h->value.data, hdr->value, hdr->value_len);
    h->lowcase_key = NULL;
    h->hash = 1;

#if (NGX_HTTP_TAMBEX_HEADER_CHAINS)
    h->next = NULL;
#endif

    return NGX_OK;
}


/*
 * The protocol headers a request carries, as NGX_HTTP_TAMBEX_* bits. When
 * `entries_bytes` is not NULL it gets the size of the entries header lines
 * as they came (name, value, ": " and CRLF), for the counters.
 */

static ngx_uint_t
ngx_http_tambex_protocol_headers(ngx_list_t *headers, size_t *entries_bytes)
{
    size_t            bytes;
    ngx_uint_t        i, found;
    ngx_list_part_t  *part;
    ngx_table_elt_t  *h;

    found = 0;
    bytes = 0;

    for (part = &headers->part; part; part = part->next) {
        h = part->elts;

        for (i = 0; i < part->nelts; i++) {
            if (!tambex_server_is_protocol_header((const char *) h[i].key.data,
                                                  h[i].key.len))
            {
                continue;
            }

            found |= NGX_HTTP_TAMBEX_ANY;

            /* the protocol's names are told apart by their lengths */

            if (h[i].key.len == ngx_http_tambex_entries_name.len) {
                found |= NGX_HTTP_TAMBEX_ENTRIES;
                bytes += h[i].key.len + h[i].value.len + sizeof(": " CRLF) - 1;

            } else if (h[i].key.len == ngx_http_tambex_offer_name.len) {
                found |= NGX_HTTP_TAMBEX_OFFERS;
            }
        }
    }

    if (entries_bytes) {
        *entries_bytes = bytes;
    }

    return found;
}


/* An application's own protocol headers would mislead the client. */

static void
ngx_http_tambex_strip_protocol_headers(ngx_list_t *headers)
{
    ngx_uint_t        i;
    ngx_list_part_t  *part;
    ngx_table_elt_t  *h;

    for (part = &headers->part; part; part = part->next) {
        h = part->elts;

        for (i = 0; i < part->nelts; i++) {
            if (h[i].hash
                && tambex_server_is_protocol_header(
                       (const char *) h[i].key.data, h[i].key.len))
            {
                h[i].hash = 0;
            }
        }
    }
}


/*
 * Whether the connection comes from a hop named by tambex_shared_from: the
 * TCP peer's own address, which no request header can change (this
 * handler runs before the realip module's).
 */

static ngx_uint_t
ngx_http_tambex_is_shared(ngx_http_request_t *r,
    ngx_http_tambex_srv_conf_t *tscf)
{
    if (tscf->shared_from == NULL) {
        return 0;
    }

    return ngx_cidr_match(r->connection->sockaddr, tscf->shared_from)
           == NGX_OK;
}


static ngx_http_tambex_conn_t *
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


/* The connection's state when `r` is the main request it decoded last. */

static ngx_http_tambex_conn_t *
ngx_http_tambex_request_state(ngx_http_request_t *r)
{
    ngx_http_tambex_conn_t  *tc;

    tc = ngx_http_tambex_find_conn(r->connection);

    if (tc == NULL || tc->request != r->main
        || tc->number != r->connection->requests)
    {
        return NULL;
    }

    return tc;
}


static ngx_http_tambex_conn_t *
ngx_http_tambex_create_conn(ngx_connection_t *c,
    ngx_http_tambex_srv_conf_t *tscf)
{
    ngx_pool_cleanup_t      *cln;
    ngx_http_tambex_conn_t  *tc;

    cln = ngx_pool_cleanup_add(c->pool, sizeof(ngx_http_tambex_conn_t));
    if (cln == NULL) {
        return NULL;
    }

    tc = cln->data;
    ngx_memzero(tc, sizeof(ngx_http_tambex_conn_t));

    tc->log = c->log;
    tc->counters = tscf->status_zone->data;

    cln->handler = ngx_http_tambex_cleanup_conn;
    ngx_http_tambex_count(tc, NGX_HTTP_TAMBEX_N_STATES, 1);

    return tc;
}


/*
 * A fresh state under the server block `tscf`, replacing any old one: its
 * ids count on from the old state's, so that no id is given twice on the
 * connection, whichever block started each state.
 */

static ngx_int_t
ngx_http_tambex_start(ngx_http_tambex_conn_t *tc, ngx_connection_t *c,
    ngx_http_tambex_srv_conf_t *tscf)
{
    /* the old state goes first, leaving the id the new one counts on from */
    ngx_http_tambex_free_state(tc);

#if (NGX_HTTP_TAMBEX_TEST_NO_STATE)
    /* the tests' build that stands for a library out of memory */
    tc->conn = NULL;
#else
    tc->conn = tambex_server_conn_new_counting_from(tscf->policy, tc->next_id);
#endif

    ngx_http_tambex_count_memory(tc);

    if (tc->conn == NULL) {
        tc->owner = NULL;
        return NGX_ERROR;
    }

    tc->owner = tscf;

    return NGX_OK;
}


/*
 * Drops the connection's state for good: a stopped state holds nothing,
 * removes protocol headers, ignores offers and rejects compressed
 * requests.
 */

static ngx_int_t
ngx_http_tambex_drop(ngx_http_tambex_conn_t *tc, ngx_connection_t *c,
    ngx_http_tambex_srv_conf_t *tscf)
{
    if (ngx_http_tambex_start(tc, c, tscf) != NGX_OK) {
        return NGX_ERROR;
    }

    tambex_server_stop(tc->conn);
    ngx_http_tambex_count_memory(tc);
    tc->owner = NULL;

    return NGX_OK;
}


static void
ngx_http_tambex_cleanup_conn(void *data)
{
    ngx_http_tambex_conn_t  *tc = data;

    ngx_http_tambex_count(tc, NGX_HTTP_TAMBEX_N_STATES, -1);

    if (tc->names) {
        ngx_http_tambex_free_names(tc->names);
    }

    if (tc->conn) {
        /* the connection's log, with its server block's error_log and
         * debug_connection */
        ngx_log_debug1(NGX_LOG_DEBUG_HTTP, tc->log, 0,
                       "tambex connection state: %uz bytes",
                       tambex_server_conn_memory(tc->conn)
                       + ngx_http_tambex_names_memory(tc->names)
                       + sizeof(ngx_http_tambex_conn_t)
                       + sizeof(ngx_pool_cleanup_t));

        tambex_server_conn_free(tc->conn);
        tc->conn = NULL;
    }

    ngx_free(tc->names);
    tc->names = NULL;
    ngx_http_tambex_count_memory(tc);
}


static void
ngx_http_tambex_free_state(ngx_http_tambex_conn_t *tc)
{
    if (tc->conn) {
        tc->next_id = tambex_server_conn_next_id(tc->conn);
        tambex_server_conn_free(tc->conn);
        tc->conn = NULL;
    }

    ngx_http_tambex_count_memory(tc);
}


/*
 * Keeps the worker's total up to date with what `tc` holds: the library's
 * count of its state, and the names the module keeps parsed for it.
 */

static void
ngx_http_tambex_count_memory(ngx_http_tambex_conn_t *tc)
{
    size_t  now;

    now = (tc->conn ? tambex_server_conn_memory(tc->conn) : 0)
          + ngx_http_tambex_names_memory(tc->names);

    ngx_http_tambex_held = ngx_http_tambex_held - tc->counted + now;
    tc->counted = now;
}


/*
 * Whether an offer may start a state: the worker keeps room for it to
 * grow to its server block's bound within tambex_worker_memory.
 */

static ngx_uint_t
ngx_http_tambex_admits(ngx_http_request_t *r, ngx_http_tambex_srv_conf_t *tscf)
{
    ngx_http_tambex_main_conf_t  *tmcf;

    tmcf = ngx_http_get_module_main_conf(r, ngx_http_tambex_module);

    return ngx_http_tambex_held + tscf->max_dictionary <= tmcf->worker_memory;
}


/*
 * An offer over the worker's budget: answered without a dictionary (a
 * stopped state removes the protocol's headers and gives no ids), with
 * the reason in $tambex_reason. A later offer on the connection may start
 * the protocol once the budget has room.
 */

static ngx_int_t
ngx_http_tambex_refuse_offer(ngx_http_tambex_conn_t *tc, ngx_connection_t *c,
    ngx_http_tambex_srv_conf_t *tscf)
{
    if (ngx_http_tambex_drop(tc, c, tscf) != NGX_OK) {
        return NGX_ERROR;
    }

    tc->refused_offer = 1;

    return NGX_OK;
}


static void *
ngx_http_tambex_create_main_conf(ngx_conf_t *cf)
{
    ngx_http_tambex_main_conf_t  *conf;

    conf = ngx_pcalloc(cf->pool, sizeof(ngx_http_tambex_main_conf_t));
    if (conf == NULL) {
        return NULL;
    }

    conf->worker_memory = NGX_CONF_UNSET_SIZE;

    return conf;
}


static char *
ngx_http_tambex_init_main_conf(ngx_conf_t *cf, void *conf)
{
    ngx_http_tambex_main_conf_t  *tmcf = conf;

    ngx_conf_init_size_value(tmcf->worker_memory,
                             NGX_HTTP_TAMBEX_WORKER_MEMORY);

    return NGX_CONF_OK;
}


static void
ngx_http_tambex_cleanup_policy(void *data)
{
    tambex_server_policy_free(data);
}


static ngx_int_t
ngx_http_tambex_variable(ngx_http_request_t *r, ngx_http_variable_value_t *v,
    uintptr_t data)
{
    u_char                  *p;
    ngx_str_t                text;
    ngx_http_tambex_conn_t  *tc;

    tc = ngx_http_tambex_request_state(r);

    switch (data) {

    case NGX_HTTP_TAMBEX_VAR_KIND:
        text = ngx_http_tambex_kinds[tc ? tc->kind : NGX_HTTP_TAMBEX_PLAIN];
        break;

    case NGX_HTTP_TAMBEX_VAR_IDS:
    case NGX_HTTP_TAMBEX_VAR_SAVED:
        p = ngx_pnalloc(r->pool, NGX_OFF_T_LEN);
        if (p == NULL) {
            return NGX_ERROR;
        }

        text.data = p;

        if (data == NGX_HTTP_TAMBEX_VAR_IDS) {
            text.len = ngx_sprintf(p, "%uz", tc ? tc->ids : 0) - p;

        } else {
            text.len = ngx_sprintf(p, "%O", tc ? tc->saved : 0) - p;
        }

        break;

    default: /* NGX_HTTP_TAMBEX_VAR_REASON */
        if (tc && tc->reason.len) {
            text = tc->reason;

        } else {
            /* an empty value points at "", as nginx's own do */
            ngx_str_set(&text, "");
        }

        break;
    }

    v->len = text.len;
    v->valid = 1;
    v->no_cacheable = 1;
    v->not_found = 0;
    v->data = text.data;

    return NGX_OK;
}


static ngx_int_t
ngx_http_tambex_add_variables(ngx_conf_t *cf)
{
    ngx_http_variable_t  *var, *v;

    for (v = ngx_http_tambex_vars; v->name.len; v++) {
        var = ngx_http_add_variable(cf, &v->name, v->flags);
        if (var == NULL) {
            return NGX_ERROR;
        }

        var->get_handler = v->get_handler;
        var->data = v->data;
    }

    return NGX_OK;
}


/* An HTTP field name: one or more token characters. */

static ngx_uint_t
ngx_http_tambex_is_token(ngx_str_t *name)
{
    u_char      c;
    ngx_uint_t  i;

    if (name->len == 0) {
        return 0;
    }

    for (i = 0; i < name->len; i++) {
        c = name->data[i];

        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || (c >= '0' && c <= '9'))
        {
            continue;
        }

        if (ngx_strchr("!#$%&'*+-.^_`|~", c) == NULL || c == '\0') {
            return 0;
        }
    }

    return 1;
}


static char *
ngx_http_tambex_never_id(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_tambex_srv_conf_t *tscf = conf;

    ngx_str_t   *value, *name;
    ngx_uint_t   i;

    if (tscf->never_id == NULL) {
        tscf->never_id = ngx_array_create(cf->pool, 4, sizeof(ngx_str_t));
        if (tscf->never_id == NULL) {
            return NGX_CONF_ERROR;
        }
    }

    value = cf->args->elts;

    for (i = 1; i < cf->args->nelts; i++) {
        if (!ngx_http_tambex_is_token(&value[i])) {
            ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                               "invalid header name \"%V\" in \"%V\": "
                               "a header name is one or more of the "
                               "characters an HTTP token allows",
                               &value[i], &cmd->name);
            return NGX_CONF_ERROR;
        }

        name = ngx_array_push(tscf->never_id);
        if (name == NULL) {
            return NGX_CONF_ERROR;
        }

        *name = value[i];
    }

    return NGX_CONF_OK;
}


static char *
ngx_http_tambex_shared_from(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_tambex_srv_conf_t *tscf = conf;

    ngx_int_t    rc;
    ngx_str_t   *value;
    ngx_uint_t   i;
    ngx_cidr_t  *cidr;

    if (tscf->shared_from == NULL) {
        tscf->shared_from = ngx_array_create(cf->pool, 2, sizeof(ngx_cidr_t));
        if (tscf->shared_from == NULL) {
            return NGX_CONF_ERROR;
        }
    }

    value = cf->args->elts;

    for (i = 1; i < cf->args->nelts; i++) {
        cidr = ngx_array_push(tscf->shared_from);
        if (cidr == NULL) {
            return NGX_CONF_ERROR;
        }

#if (NGX_HAVE_UNIX_DOMAIN)
        /* every peer on a Unix socket, as allow and set_real_ip_from */
        if (value[i].len == 5 && ngx_strcmp(value[i].data, "unix:") == 0) {
            ngx_memzero(cidr, sizeof(ngx_cidr_t));
            cidr->family = AF_UNIX;
            continue;
        }
#endif

        rc = ngx_ptocidr(&value[i], cidr);

        if (rc == NGX_ERROR) {
            ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                               "invalid address or network \"%V\" in \"%V\"",
                               &value[i], &cmd->name);
            return NGX_CONF_ERROR;
        }

        if (rc == NGX_DONE) {
            ngx_conf_log_error(NGX_LOG_WARN, cf, 0,
                               "low address bits of %V are meaningless",
                               &value[i]);
        }
    }

    return NGX_CONF_OK;
}


static char *
ngx_http_tambex_check_max_dictionary(ngx_conf_t *cf, void *post, void *data)
{
    size_t  *sp = data;

    if (*sp == 0 || *sp > NGX_HTTP_TAMBEX_MAX_DICTIONARY_MAX) {
        return "must be between 1 and 64k: "
               "it bounds the memory each client connection holds";
    }

    return NGX_CONF_OK;
}


static void *
ngx_http_tambex_create_srv_conf(ngx_conf_t *cf)
{
    ngx_http_tambex_srv_conf_t  *conf;

    conf = ngx_pcalloc(cf->pool, sizeof(ngx_http_tambex_srv_conf_t));
    if (conf == NULL) {
        return NULL;
    }

    /*
     * set by ngx_pcalloc():
     *
     *     conf->never_id = NULL;
     *     conf->shared_from = NULL;
     *     conf->policy = NULL;
     */

    conf->enable = NGX_CONF_UNSET;
    conf->max_dictionary = NGX_CONF_UNSET_SIZE;

    return conf;
}


static char *
ngx_http_tambex_merge_srv_conf(ngx_conf_t *cf, void *parent, void *child)
{
    ngx_http_tambex_srv_conf_t *prev = parent;
    ngx_http_tambex_srv_conf_t *conf = child;

    size_t                     head, lines;
    ngx_str_t                 *names;
    ngx_uint_t                 i;
    ngx_pool_cleanup_t        *cln;
    ngx_http_core_srv_conf_t  *cscf;

    ngx_conf_merge_value(conf->enable, prev->enable, 0);
    ngx_conf_merge_size_value(conf->max_dictionary, prev->max_dictionary,
                              NGX_HTTP_TAMBEX_MAX_DICTIONARY);

    if (conf->never_id == NULL) {
        conf->never_id = prev->never_id;
    }

    if (conf->shared_from == NULL) {
        conf->shared_from = prev->shared_from;
    }

    /*
     * Every server block has a policy, even where the protocol is off: a
     * connection whose state the module stops there needs one to exist.
     */

    cln = ngx_pool_cleanup_add(cf->pool, 0);
    if (cln == NULL) {
        return NGX_CONF_ERROR;
    }

    conf->policy = tambex_server_policy_new();
    if (conf->policy == NULL) {
        return NGX_CONF_ERROR;
    }

    cln->handler = ngx_http_tambex_cleanup_policy;
    cln->data = conf->policy;

    if (ngx_http_tambex_status_zone(cf, conf) != NGX_OK) {
        return NGX_CONF_ERROR;
    }

    if (tambex_server_policy_max_dictionary(conf->policy,
                                            conf->max_dictionary)
        != 0)
    {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "tambex_max_dictionary: %uz refused",
                           conf->max_dictionary);
        return NGX_CONF_ERROR;
    }

    /*
     * A compressed request may expand into as much as a head this server
     * reads in full: its buffers' bytes, in lines of at least 4 bytes
     * ("a:" and CRLF). nginx's own limits then apply to the expansion.
     */

    cscf = ngx_http_conf_get_module_srv_conf(cf, ngx_http_core_module);
    head = (size_t) cscf->large_client_header_buffers.num
           * cscf->large_client_header_buffers.size;
    head = ngx_max(head, cscf->client_header_buffer_size);
    head = ngx_min(ngx_max(head, 4), NGX_HTTP_TAMBEX_MAX_HEAD);
    lines = ngx_min(head / 4, NGX_HTTP_TAMBEX_MAX_HEAD_LINES);

    if (tambex_server_policy_max_head(conf->policy, lines, head) != 0) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "tambex: a head of %uz bytes refused", head);
        return NGX_CONF_ERROR;
    }

    if (conf->never_id) {
        names = conf->never_id->elts;

        for (i = 0; i < conf->never_id->nelts; i++) {
            if (tambex_server_policy_never_id(conf->policy,
                                              (const char *) names[i].data,
                                              names[i].len)
                != 0)
            {
                ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                                   "tambex_never_id: invalid header name "
                                   "\"%V\"", &names[i]);
                return NGX_CONF_ERROR;
            }
        }
    }

    return NGX_CONF_OK;
}


static ngx_int_t
ngx_http_tambex_init(ngx_conf_t *cf)
{
    ngx_http_handler_pt        *h;
    ngx_http_core_main_conf_t  *cmcf;

    for (ngx_http_tambex_headers_in_n = 0;
         ngx_http_headers_in[ngx_http_tambex_headers_in_n].name.len;
         ngx_http_tambex_headers_in_n++)
    {
        /* void */
    }

    if (ngx_http_tambex_check_reasons(cf) != NGX_OK) {
        return NGX_ERROR;
    }

    ngx_http_tambex_find_max_headers(cf);

    cmcf = ngx_http_conf_get_module_main_conf(cf, ngx_http_core_module);

    /*
     * POST_READ handlers run in the reverse order of their modules, so
     * this one, of a module loaded after nginx's own, runs before the
     * realip module's: it sees the TCP peer's address.
     */

    h = ngx_array_push(&cmcf->phases[NGX_HTTP_POST_READ_PHASE].handlers);
    if (h == NULL) {
        return NGX_ERROR;
    }

    *h = ngx_http_tambex_post_read_handler;

    ngx_http_next_header_filter = ngx_http_top_header_filter;
    ngx_http_top_header_filter = ngx_http_tambex_header_filter;

    return NGX_OK;
}


/* The row of the reason `text` in ngx_http_tambex_reasons[], or NULL. */

static ngx_http_tambex_reason_t *
ngx_http_tambex_find_reason(ngx_str_t *text)
{
    ngx_http_tambex_reason_t  *row;

    for (row = ngx_http_tambex_reasons; row->text.len; row++) {
        if (row->text.len == text->len
            && ngx_strncmp(row->text.data, text->data, text->len) == 0)
        {
            return row;
        }
    }

    return NULL;
}


/*
 * Finds the max_headers directive as nginx's configuration parser finds a
 * directive: the first HTTP module, in nginx's module order, with a
 * command of that name. Its limit can be read when the command is a number
 * slot kept in the main or the server configuration of a module that
 * creates that configuration.
 */

static void
ngx_http_tambex_find_max_headers(ngx_conf_t *cf)
{
    ngx_str_t                       name = ngx_string("max_headers");
    ngx_uint_t                      i;
    ngx_module_t                   *m;
    ngx_command_t                  *cmd;
    ngx_http_module_t              *ctx;
    ngx_http_tambex_max_headers_t  *mh;

    mh = &ngx_http_tambex_max_headers;
    ngx_memzero(mh, sizeof(ngx_http_tambex_max_headers_t));

    for (i = 0; cf->cycle->modules[i]; i++) {
        m = cf->cycle->modules[i];

        if (m->type != NGX_HTTP_MODULE || m->commands == NULL) {
            continue;
        }

        for (cmd = m->commands; cmd->name.len; cmd++) {
            if (cmd->name.len == name.len
                && ngx_strncmp(cmd->name.data, name.data, name.len) == 0)
            {
                goto found;
            }
        }
    }

    return;

found:

    ctx = m->ctx;
    mh->ctx_index = m->ctx_index;
    mh->offset = cmd->offset;
    mh->where = NGX_HTTP_TAMBEX_MAX_HEADERS_UNREADABLE;

    if (cmd->set == ngx_conf_set_num_slot && ctx != NULL) {

        if (cmd->conf == NGX_HTTP_MAIN_CONF_OFFSET
            && ctx->create_main_conf != NULL)
        {
            mh->where = NGX_HTTP_TAMBEX_MAX_HEADERS_MAIN;

        } else if (cmd->conf == NGX_HTTP_SRV_CONF_OFFSET
                   && ctx->create_srv_conf != NULL)
        {
            mh->where = NGX_HTTP_TAMBEX_MAX_HEADERS_SRV;
        }
    }

    if (mh->where == NGX_HTTP_TAMBEX_MAX_HEADERS_UNREADABLE) {
        ngx_conf_log_error(NGX_LOG_WARN, cf, 0,
                           "tambex: the \"max_headers\" directive of %s is "
                           "not a number kept in the main or server "
                           "configuration, so its limit cannot be applied "
                           "to expanded requests: compressed requests will "
                           "be refused", m->name);
    }
}


/*
 * Logs a rejection at its reason's level. A reason at warn gets one warn
 * line a minute in each worker, as nginx keeps its own repeated alerts to
 * one a minute; the others in that minute go to info, and the next warn
 * line says how many there were.
 */

static void
ngx_http_tambex_log_rejection(ngx_http_request_t *r,
    ngx_http_tambex_reason_t *reason, ngx_str_t *text)
{
    time_t      now;
    ngx_uint_t  level, quiet;

    level = reason ? reason->level : NGX_LOG_WARN;
    quiet = 0;

    if (reason && level == NGX_LOG_WARN) {
        now = ngx_time();

        if (now - reason->warned < NGX_HTTP_TAMBEX_WARN_EVERY) {
            reason->quiet++;
            level = NGX_LOG_INFO;

        } else {
            quiet = reason->quiet;
            reason->quiet = 0;
            reason->warned = now;
        }
    }

    if (quiet) {
        ngx_log_error(level, r->connection->log, 0,
                      "tambex: rejected a compressed request (%V), "
                      "the client will send it again in full; "
                      "%ui more for this reason logged at info since the "
                      "last such line", text, quiet);
        return;
    }

    ngx_log_error(level, r->connection->log, 0,
                  "tambex: rejected a compressed request (%V), "
                  "the client will send it again in full", text);
}


/*
 * The reasons table must name every reason the server library gives, and
 * only those, as the library's: a library that gives a reason the module
 * does not know would have its rejections neither counted nor logged at
 * the level they deserve.
 */

static ngx_int_t
ngx_http_tambex_check_reasons(ngx_conf_t *cf)
{
    ngx_str_t                  text;
    ngx_uint_t                 i, listed;
    const char                *given;
    ngx_http_tambex_reason_t  *row;

    listed = 0;

    for (i = 0; (given = tambex_server_reject_reason_at(i)); i++) {
        text.data = (u_char *) given;
        text.len = ngx_strlen(given);

        row = ngx_http_tambex_find_reason(&text);

        if (row == NULL || !row->library) {
            ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                               "the server library rejects for \"%V\", "
                               "which ngx_http_tambex_module does not know: "
                               "the module and the library do not match",
                               &text);
            return NGX_ERROR;
        }

        listed++;
    }

    for (row = ngx_http_tambex_reasons; row->text.len; row++) {
        listed -= row->library;
    }

    if (listed != 0) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "the server library does not give every "
                           "rejection reason ngx_http_tambex_module "
                           "expects of it: the module and the library do "
                           "not match");
        return NGX_ERROR;
    }

    return NGX_OK;
}


/* Adds `n` to one of the counters of all workers. */

static void
ngx_http_tambex_count(ngx_http_tambex_conn_t *tc, ngx_uint_t counter,
    ngx_atomic_int_t n)
{
    if (tc->counters && n) {
        (void) ngx_atomic_fetch_add(&tc->counters[counter], n);
    }
}


static void
ngx_http_tambex_count_decoded(ngx_http_tambex_conn_t *tc,
    tambex_server_result result)
{
    if (result == TAMBEX_SERVER_OFFER && !tc->offered) {
        tc->offered = 1;
        ngx_http_tambex_count(tc, NGX_HTTP_TAMBEX_N_CONNECTIONS, 1);

    } else if (result == TAMBEX_SERVER_CLIENT_STOP) {
        ngx_http_tambex_count(tc, NGX_HTTP_TAMBEX_N_CLIENT_STOPS, 1);
    }
}


/* Counts a protocol header the module added to a response. */

static void
ngx_http_tambex_count_answer(ngx_http_tambex_conn_t *tc,
    tambex_server_header *hdr)
{
    static const char  dictionary[] = "x-TAMbex-Dictionary";

    ngx_http_tambex_count(tc, NGX_HTTP_TAMBEX_N_ANSWER_BYTES,
                          hdr->name_len + hdr->value_len
                          + sizeof(": " CRLF) - 1);

    if (tc->kind == NGX_HTTP_TAMBEX_OFFER
        && hdr->name_len == sizeof(dictionary) - 1
        && ngx_strncasecmp((u_char *) hdr->name, (u_char *) dictionary,
                           hdr->name_len)
           == 0)
    {
        ngx_http_tambex_count(tc, NGX_HTTP_TAMBEX_N_OFFERS, 1);
    }
}


/*
 * The shared zone of the counters, one for all server blocks and all
 * workers. nginx keeps a zone of the same name, size and module across a
 * reload, so the counters go on from where they were.
 */

static ngx_int_t
ngx_http_tambex_status_zone(ngx_conf_t *cf, ngx_http_tambex_srv_conf_t *tscf)
{
    ngx_shm_zone_t  *zone;

    zone = ngx_shared_memory_add(cf, &ngx_http_tambex_status_zone_name,
                                 8 * ngx_pagesize, &ngx_http_tambex_module);
    if (zone == NULL) {
        return NGX_ERROR;
    }

    zone->init = ngx_http_tambex_init_status_zone;
    tscf->status_zone = zone;

    return NGX_OK;
}


static ngx_int_t
ngx_http_tambex_init_status_zone(ngx_shm_zone_t *shm_zone, void *data)
{
    size_t            size;
    ngx_slab_pool_t  *shpool;

    if (data) {
        /* the zone of the configuration before a reload */
        shm_zone->data = data;
        return NGX_OK;
    }

    shpool = (ngx_slab_pool_t *) shm_zone->shm.addr;

    if (shm_zone->shm.exists) {
        shm_zone->data = shpool->data;
        return NGX_OK;
    }

    size = (NGX_HTTP_TAMBEX_N_REJECTED + NGX_HTTP_TAMBEX_REASONS)
           * sizeof(ngx_atomic_t);

    shpool->data = ngx_slab_calloc(shpool, size);
    if (shpool->data == NULL) {
        return NGX_ERROR;
    }

    shm_zone->data = shpool->data;

    return NGX_OK;
}


/*
 * The counters of all workers in Prometheus' text exposition format, which
 * scrapers read as it is.
 */

static ngx_int_t
ngx_http_tambex_status_handler(ngx_http_request_t *r)
{
    size_t                       size;
    u_char                      *p;
    ngx_int_t                    rc;
    ngx_buf_t                   *b;
    ngx_uint_t                   i;
    ngx_chain_t                  out;
    ngx_atomic_t                *counters;
    ngx_http_tambex_reason_t    *row;
    ngx_http_tambex_metric_t    *m;
    ngx_http_tambex_srv_conf_t  *tscf;

    if (!(r->method & (NGX_HTTP_GET|NGX_HTTP_HEAD))) {
        return NGX_HTTP_NOT_ALLOWED;
    }

    rc = ngx_http_discard_request_body(r);
    if (rc != NGX_OK) {
        return rc;
    }

    tscf = ngx_http_get_module_srv_conf(r, ngx_http_tambex_module);
    counters = tscf->status_zone->data;

    /* each line: "# HELP ", "# TYPE ", or a name, its labels and value */

    size = 0;

    for (i = 0; i < NGX_HTTP_TAMBEX_N_REJECTED; i++) {
        m = &ngx_http_tambex_metrics[i];
        size += sizeof("# HELP  \n# TYPE  \n") - 1
                + 3 * m->name.len + m->help.len + m->type.len
                + sizeof("{} \n") - 1 + m->labels.len + NGX_ATOMIC_T_LEN;
    }

    size += sizeof("# HELP  \n# TYPE counter\n") - 1
            + 2 * ngx_http_tambex_rejected_metric.len
            + ngx_http_tambex_rejected_help.len;

    for (row = ngx_http_tambex_reasons; row->text.len; row++) {
        size += ngx_http_tambex_rejected_metric.len
                + sizeof("{reason=\"\"} \n") - 1 + row->text.len
                + NGX_ATOMIC_T_LEN;
    }

    b = ngx_create_temp_buf(r->pool, size);
    if (b == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    p = b->last;

    for (i = 0; i < NGX_HTTP_TAMBEX_N_REJECTED; i++) {
        m = &ngx_http_tambex_metrics[i];

        if (m->help.len) {
            p = ngx_sprintf(p, "# HELP %V %V\n# TYPE %V %V\n",
                            &m->name, &m->help, &m->name, &m->type);
        }

        p = ngx_cpymem(p, m->name.data, m->name.len);

        if (m->labels.len) {
            p = ngx_sprintf(p, "{%V}", &m->labels);
        }

        p = ngx_sprintf(p, " %uA\n", counters[i]);
    }

    p = ngx_sprintf(p, "# HELP %V %V\n# TYPE %V counter\n",
                    &ngx_http_tambex_rejected_metric,
                    &ngx_http_tambex_rejected_help,
                    &ngx_http_tambex_rejected_metric);

    for (row = ngx_http_tambex_reasons; row->text.len; row++) {
        p = ngx_sprintf(p, "%V{reason=\"%V\"} %uA\n",
                        &ngx_http_tambex_rejected_metric, &row->text,
                        counters[NGX_HTTP_TAMBEX_N_REJECTED
                                 + (row - ngx_http_tambex_reasons)]);
    }

    b->last = p;
    b->last_buf = (r == r->main) ? 1 : 0;
    b->last_in_chain = 1;

    r->headers_out.status = NGX_HTTP_OK;
    r->headers_out.content_length_n = b->last - b->pos;
    ngx_str_set(&r->headers_out.content_type, "text/plain; version=0.0.4");
    r->headers_out.content_type_len = r->headers_out.content_type.len;
    r->headers_out.content_type_lowcase = NULL;

    rc = ngx_http_send_header(r);

    if (rc == NGX_ERROR || rc > NGX_OK || r->header_only) {
        return rc;
    }

    out.buf = b;
    out.next = NULL;

    return ngx_http_output_filter(r, &out);
}


static char *
ngx_http_tambex_status(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_core_loc_conf_t  *clcf;

    clcf = ngx_http_conf_get_module_loc_conf(cf, ngx_http_core_module);
    clcf->handler = ngx_http_tambex_status_handler;

    return NGX_CONF_OK;
}


/*
 * The max_headers limit for `r`: NGX_OK with *limit, NGX_DECLINED when
 * this nginx has no such limit, NGX_ERROR when it has one that cannot be
 * read.
 */

static ngx_int_t
ngx_http_tambex_max_headers_limit(ngx_http_request_t *r, ngx_uint_t *limit)
{
    void                           *conf;
    ngx_int_t                       value;
    ngx_http_tambex_max_headers_t  *mh;

    mh = &ngx_http_tambex_max_headers;

    switch (mh->where) {

    case NGX_HTTP_TAMBEX_MAX_HEADERS_NONE:
        return NGX_DECLINED;

    case NGX_HTTP_TAMBEX_MAX_HEADERS_MAIN:
        conf = r->main_conf[mh->ctx_index];
        break;

    case NGX_HTTP_TAMBEX_MAX_HEADERS_SRV:
        conf = r->srv_conf[mh->ctx_index];
        break;

    default:
        return NGX_ERROR;
    }

    if (conf == NULL) {
        return NGX_ERROR;
    }

    value = *(ngx_int_t *) ((char *) conf + mh->offset);

    /* a number left unset by its module: no limit was configured */
    if (value == NGX_CONF_UNSET) {
        return NGX_DECLINED;
    }

    if (value < 0) {
        return NGX_ERROR;
    }

    *limit = (ngx_uint_t) value;

    return NGX_OK;
}

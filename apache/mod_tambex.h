/*
 * mod_tambex's shared declarations: its configuration, the protocol state
 * of a client connection, and what each process keeps for all of its
 * connections (the memory budget, the log limiter, its slot of the
 * counters that the status handler sums over every child).
 *
 * The rules behind them (reasons and their levels, the counters' names and
 * arithmetic, the budget's accounting, the peer list) are the server
 * library's edge rules in tambex_server.h; this module keeps only httpd's
 * side: configuration, hooks, logging calls and shared memory.
 */

#ifndef MOD_TAMBEX_H
#define MOD_TAMBEX_H

#include "httpd.h"
#include "http_config.h"
#include "util_filter.h"

#include "tambex_server/tambex_server.h"

/* mod_tambex's own message numbers, in the form of httpd's APLOGNO */
#define TAMBEX_LOGNO(n) "TAMBEX" #n ": "

#define TAMBEX_STATUS_HANDLER "tambex-status"

extern module AP_MODULE_DECLARE_DATA tambex_module;

/* A virtual host's settings (the main server's apply where a virtual host
 * sets none). */
typedef struct {
    int enable;                       /* -1: unset */
    apr_array_header_t *never_id;     /* of const char *; NULL: unset */
    apr_size_t max_dictionary;        /* 0: unset */
    apr_array_header_t *shared_from;  /* of const char *; NULL: unset */
    /* made in post_config, freed with the configuration's pool */
    tambex_server_policy *policy;
    tambex_server_peers *shared;
    apr_size_t reserve;               /* the policy's state reserve */
} tambex_srv_conf;

/* One client connection's protocol state, in c->conn_config, allocated
 * from c->pool; its library state is freed by the pool's cleanup. */
typedef struct {
    tambex_server_conn *conn;
    /* the virtual host the state was made under; NULL once the module has
     * stopped the protocol on the connection */
    server_rec *owner;
    /* the request read from the client that was decoded last, until its
     * pool goes */
    request_rec *request;
    tambex_server_result kind;
    apr_size_t ids;
    apr_off_t saved;
    const char *reason;
    /* what the process's budget charges the state, and the reserve it was
     * admitted with (0 for a state the budget never admitted) */
    apr_size_t charged;
    apr_size_t reserve;
    /* while `conn` is NULL: the id a later state must count on from */
    unsigned long next_id;
    unsigned rejected:1;
    unsigned answered:1;
    unsigned offered:1;
    unsigned refused_offer:1;
    /* the client sent a request before the last answer went out */
    unsigned pipelined:1;
} tambex_conn;

/* The head of a request as it came, kept by the input filter. */
typedef struct {
    char *bytes;
    apr_size_t len;
    apr_size_t cap;
    apr_size_t line_start; /* where the line being read begins */
    int started;           /* a line other than an empty one seen */
    int done;              /* the empty line that ends the head seen */
} tambex_head;

/* The head's header lines, NUL-terminated in place. */
typedef struct {
    tambex_server_header *in;
    apr_size_t n;
} tambex_lines;

/* protocol headers a request carries */
#define TAMBEX_ANY      0x01
#define TAMBEX_ENTRIES  0x02
#define TAMBEX_OFFERS   0x04

/* an offer answered without a dictionary, or an answer sent without its
 * new ids, because the child's states hold TambexChildMemory */
#define TAMBEX_REASON_BUDGET "worker memory"

/* The filters' records, registered once when the module is loaded. */
extern ap_filter_rec_t *tambex_in_handle;
extern ap_filter_rec_t *tambex_out_handle;

/* mod_tambex.c: the request side, and what the answer side uses of it. */
/* `size` bytes from `p` for a buffer the module sizes itself and writes
 * by length. The tests' build for valgrind (TAMBEX_TEST_HEAP_BUFFERS)
 * gives each a block of its own from the C heap, freed with `p`, so that
 * a write past its end is one valgrind sees: inside a pool's block it is
 * not. */
void *tambex_buffer(apr_pool_t *p, apr_size_t size);
tambex_conn *tambex_find_conn(conn_rec *c);
/* Frees the connection's library state (its ids counted on later). */
void tambex_free_state(tambex_conn *tc);
/* Counts and logs a refusal for `reason`, at its level. */
void tambex_log_refusal(request_rec *r, const char *reason);
/* The request notes "tambex", "tambex_ids", "tambex_saved" and
 * "tambex_reason" of `r`, from `tc` when `r` is the request it decoded. */
void tambex_set_notes(request_rec *r, tambex_conn *tc);
int tambex_is_http2(request_rec *r);

/* tambex_head.c: the head as it came. */
apr_status_t tambex_in_filter(ap_filter_t *f, apr_bucket_brigade *bb,
                              ap_input_mode_t mode, apr_read_type_e block,
                              apr_off_t readbytes);
/* Splits the kept head into its header lines; 0, or -1 for a head that is
 * not whole. */
int tambex_split_head(request_rec *r, tambex_head *h, tambex_lines *lines);
/* The protocol headers among `n` lines, as TAMBEX_* bits, and the bytes of
 * the entries lines in *entries. */
int tambex_protocol_lines(const tambex_server_header *in, apr_size_t n,
                          apr_size_t *entries);
int tambex_table_has_protocol(apr_table_t *t);
/* Removes the protocol's headers from `t`. */
void tambex_strip_table(request_rec *r, apr_table_t *t);

/* tambex_answer.c: the answer side. */
apr_status_t tambex_out_filter(ap_filter_t *f, apr_bucket_brigade *bb);
void tambex_insert_filter(request_rec *r);
int tambex_log_transaction(request_rec *r);

/* tambex_config.c: the directives and the configuration's hooks. */
extern const command_rec tambex_cmds[];
void *tambex_create_server_config(apr_pool_t *p, server_rec *s);
void *tambex_merge_server_config(apr_pool_t *p, void *basev, void *addv);
int tambex_pre_config(apr_pool_t *pconf, apr_pool_t *plog, apr_pool_t *ptemp);
/* Makes every virtual host's policy and peer list; 1 in *any when one of
 * them serves the protocol. */
int tambex_configure_servers(apr_pool_t *pconf, server_rec *base, int *any);
/* TambexChildMemory, or its default */
apr_size_t tambex_child_memory(void);

/* tambex_process.c: what each process keeps for all its connections. */
int tambex_map_counters(server_rec *s);
void tambex_child_init(apr_pool_t *pchild, server_rec *s);
/* Adds `n` to counter `i` (a tambex_server_stat_index, or
 * TAMBEX_SERVER_STAT_REJECTED + a reason's row) of this process's slot. */
void tambex_count(size_t i, long long n);
/* Whether an offer under `conf` may start a state; charges its reserve
 * when it may. */
int tambex_budget_admit(tambex_conn *tc, tambex_srv_conf *conf);
/* Charges `tc` what it may hold now (nothing once its state is freed). */
void tambex_budget_charge(tambex_conn *tc);
int tambex_budget_over(void);
/* The level to log a refusal for reason row `row` at second `now`, and
 * the refusals logged at info since the last warn line. */
int tambex_log_level(size_t row, apr_time_t now, unsigned long *quiet);
int tambex_status_handler(request_rec *r);

#endif /* MOD_TAMBEX_H */

/*
 * One client connection's protocol state: found through the connection
 * pool's cleanup, started, stopped and freed; the cache of expanded names
 * nginx's parser has accepted on it; and the worker's memory budget, which
 * charges every state what the library says it may come to hold.
 */


#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include "ngx_http_tambex.h"


static size_t ngx_http_tambex_names_memory(ngx_http_tambex_names_t *names);


/*
 * The worker's budget (tambex_worker_memory): what this worker process's
 * connection states are charged, as the library counts them. Owned by the
 * worker, which is single-threaded; lives as long as the process. Its
 * limit is set when the worker starts (ngx_http_tambex_set_budget()).
 */
static tambex_server_budget  ngx_http_tambex_budget;


/* The connection's state when `r` is the main request it decoded last. */

ngx_http_tambex_conn_t *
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


ngx_http_tambex_conn_t *
ngx_http_tambex_create_conn(ngx_connection_t *c)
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

    cln->handler = ngx_http_tambex_cleanup_conn;

    return tc;
}


/*
 * A fresh state under the server block `tscf`, replacing any old one: its
 * ids count on from the old state's, so that no id is given twice on the
 * connection, whichever block started each state. With `admit` (for an
 * offer) the worker's budget must have room for what the state may come
 * to hold, else NGX_DECLINED and no state; NGX_ERROR when the library has
 * no memory for one.
 */

ngx_int_t
ngx_http_tambex_start(ngx_http_tambex_conn_t *tc,
    ngx_http_tambex_srv_conf_t *tscf, ngx_uint_t admit)
{
    /* the old state goes first, leaving the id the new one counts on from */
    ngx_http_tambex_free_state(tc);

    if (admit
        && !tambex_server_budget_admit(&ngx_http_tambex_budget, tscf->reserve,
                                       &tc->charged))
    {
        return NGX_DECLINED;
    }

    tc->admitted = admit ? 1 : 0;
    tc->reserve = tscf->reserve;
    tc->fresh = 1;

#if (NGX_HTTP_TAMBEX_TEST_NO_STATE)
    /* the tests' build that stands for a library out of memory */
    tc->conn = NULL;
#else
    tc->conn = tambex_server_conn_new_counting_from(tscf->policy, tc->next_id);
#endif

    if (tc->conn == NULL) {
        tc->admitted = 0;
        ngx_http_tambex_count_memory(tc);
        tc->owner = NULL;
        return NGX_ERROR;
    }

    ngx_http_tambex_count(TAMBEX_SERVER_STAT_STATES, 1);
    ngx_http_tambex_count_memory(tc);
    tc->owner = tscf;

    return NGX_OK;
}


/*
 * Drops the connection's state for good: a stopped state holds nothing,
 * removes protocol headers, ignores offers and rejects compressed
 * requests.
 */

ngx_int_t
ngx_http_tambex_drop(ngx_http_tambex_conn_t *tc,
    ngx_http_tambex_srv_conf_t *tscf)
{
    if (ngx_http_tambex_start(tc, tscf, 0) != NGX_OK) {
        return NGX_ERROR;
    }

    tambex_server_stop(tc->conn);
    ngx_http_tambex_count_memory(tc);
    tc->owner = NULL;

    return NGX_OK;
}


void
ngx_http_tambex_cleanup_conn(void *data)
{
    ngx_http_tambex_conn_t  *tc = data;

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
        ngx_http_tambex_count(TAMBEX_SERVER_STAT_STATES, -1);
    }

    ngx_free(tc->names);
    tc->names = NULL;
    tc->admitted = 0;
    ngx_http_tambex_count_memory(tc);
}


void
ngx_http_tambex_free_state(ngx_http_tambex_conn_t *tc)
{
    if (tc->conn) {
        tc->next_id = tambex_server_conn_next_id(tc->conn);
        tambex_server_conn_free(tc->conn);
        tc->conn = NULL;
        ngx_http_tambex_count(TAMBEX_SERVER_STAT_STATES, -1);
    }

    tc->admitted = 0;
    ngx_http_tambex_count_memory(tc);
}


/*
 * Charges the state what it holds now (the library's count of it, and the
 * names the module keeps parsed for it), or its reserve while the budget
 * admitted it and it may still grow: once it has decoded a request and is
 * no longer active (stopped, rejected), it can only shrink.
 */

void
ngx_http_tambex_count_memory(ngx_http_tambex_conn_t *tc)
{
    size_t  now;

    if (tc->admitted && !tc->fresh
        && (tc->conn == NULL || !tambex_server_conn_active(tc->conn)))
    {
        tc->admitted = 0;
    }

    now = (tc->conn ? tambex_server_conn_memory(tc->conn) : 0)
          + ngx_http_tambex_names_memory(tc->names);

    tambex_server_budget_charge(&ngx_http_tambex_budget, &tc->charged,
                                tc->admitted ? tc->reserve : 0, now);
}


/* Whether this worker's states hold more than its budget. */

ngx_uint_t
ngx_http_tambex_over_budget(void)
{
    return tambex_server_budget_over(&ngx_http_tambex_budget);
}


/* The worker's budget, set as it starts; what it holds is kept. */

void
ngx_http_tambex_set_budget(size_t limit)
{
    ngx_http_tambex_budget.limit = limit;
}


/*
 * An offer over the worker's budget: answered without a dictionary (a
 * stopped state removes the protocol's headers and gives no ids), with
 * the reason in $tambex_reason, counted and logged. A later offer on the
 * connection may start the protocol once the budget has room.
 */

ngx_int_t
ngx_http_tambex_refuse_offer(ngx_http_tambex_conn_t *tc,
    ngx_http_tambex_srv_conf_t *tscf)
{
    if (ngx_http_tambex_drop(tc, tscf) != NGX_OK) {
        return NGX_ERROR;
    }

    tc->refused_offer = 1;

    return NGX_OK;
}


static size_t
ngx_http_tambex_names_memory(ngx_http_tambex_names_t *names)
{
    if (names == NULL) {
        return 0;
    }

    return sizeof(ngx_http_tambex_names_t) + names->held;
}


void
ngx_http_tambex_free_names(ngx_http_tambex_names_t *names)
{
    ngx_uint_t  i;

    for (i = 0; i < NGX_HTTP_TAMBEX_NAMES; i++) {
        if (names->names[i].bytes) {
            ngx_free(names->names[i].bytes);
        }
    }
}



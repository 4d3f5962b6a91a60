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


static void ngx_http_tambex_cleanup_conn(void *data);
static ngx_http_tambex_name_t *ngx_http_tambex_name_slot(
    ngx_http_tambex_conn_t *tc, ngx_http_core_srv_conf_t *cscf,
    tambex_server_header *hdr, ngx_uint_t *kept);
static void ngx_http_tambex_keep_name(ngx_http_tambex_conn_t *tc,
    ngx_http_tambex_name_t *slot, ngx_table_elt_t *h, ngx_http_header_t *hh);
static size_t ngx_http_tambex_names_memory(ngx_http_tambex_names_t *names);
static void ngx_http_tambex_free_names(ngx_http_tambex_names_t *names);


/*
 * What an expanded header of a name nginx has no handler for is filed as:
 * a marker, compared by address and never written.
 */
ngx_http_header_t  ngx_http_tambex_unknown_header;

/*
 * The worker's budget (tambex_worker_memory): what this worker process's
 * connection states are charged, as the library counts them. Owned by the
 * worker, which is single-threaded; lives as long as the process. Its
 * limit is set when the worker starts (ngx_http_tambex_set_budget()).
 */
static tambex_server_budget  ngx_http_tambex_budget;


ngx_http_tambex_conn_t *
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


static void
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


/*
 * Fills `h` for an expanded header as ngx_http_tambex_parse_expanded()
 * does, from the connection's kept names when nginx's parser has accepted
 * these bytes under the same block's rules before; else through that
 * function, keeping the name when the parser accepts it. Its results are
 * that function's; with NGX_OK, `*hh` is nginx's entry for the name (its
 * handler), or ngx_http_tambex_unknown_header.
 */

ngx_int_t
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

    if (len > NGX_HTTP_TAMBEX_NAME_KEPT) {
        return;
    }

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

ngx_int_t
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

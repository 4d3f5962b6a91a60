/*
 * The answer side: an output filter, inserted for answers and error
 * answers alike (insert_filter and insert_error_filter), that removes the
 * application's and the configuration's protocol headers and adds the
 * library's header once to the final answer of the decoded request, with
 * its Cache-Control made private; and the request notes for LogFormat,
 * put on every request of an internal redirect's chain.
 */

#include "httpd.h"
#include "http_config.h"
#include "http_log.h"
#include "http_protocol.h"
#include "http_request.h"
#include "util_filter.h"

#include "apr_strings.h"

#include "mod_tambex.h"

APLOG_USE_MODULE(tambex);

typedef struct {
    tambex_server_header *in;
    int n;
    int cap;
    apr_size_t total;
} tambex_cc;

static int tambex_collect_cc(void *data, const char *key, const char *value)
{
    tambex_cc *cc = data;

    if (cc->n < cc->cap) {
        cc->in[cc->n].name = key;
        cc->in[cc->n].name_len = strlen(key);
        cc->in[cc->n].value = value;
        cc->in[cc->n].value_len = strlen(value);
        cc->total += cc->in[cc->n].value_len;
        cc->n++;
    }
    return 1;
}

typedef struct {
    apr_array_header_t *names;
    long long now;
} tambex_overrides;

/*
 * Collects the names of the headers the library names as outranking a
 * private Cache-Control in a shared cache.
 */
static int tambex_collect_overrides(void *data, const char *key,
                                    const char *value)
{
    tambex_overrides *o = data;

    if (tambex_server_overrides_private(key, strlen(key), value,
                                        strlen(value), o->now) == 1) {
        APR_ARRAY_PUSH(o->names, const char *) = key;
    }
    return 1;
}

/* Removes those headers from `headers`, every line of each name. */
static void tambex_drop_overrides(request_rec *r, apr_table_t *headers)
{
    tambex_overrides o;
    int i;

    o.names = apr_array_make(r->pool, 4, sizeof(const char *));
    o.now = (long long) apr_time_sec(apr_time_now());
    apr_table_do(tambex_collect_overrides, &o, headers, NULL);
    for (i = 0; i < o.names->nelts; i++) {
        apr_table_unset(headers, APR_ARRAY_IDX(o.names, i, const char *));
    }
}

/*
 * The answer carries the protocol's header, and so this client's
 * dictionary id: its Cache-Control headers are replaced by one the library
 * makes private, and the headers the library names as outranking it in a
 * shared cache (X-Accel-Expires, Surrogate-Control, a fresh Expires, ...)
 * are removed, so that no shared cache in front stores it.
 */
static void tambex_make_private(request_rec *r)
{
    tambex_cc cc;
    apr_size_t cap, len;
    char *value;

    tambex_drop_overrides(r, r->headers_out);
    tambex_drop_overrides(r, r->err_headers_out);

    cc.cap = apr_table_elts(r->headers_out)->nelts
             + apr_table_elts(r->err_headers_out)->nelts + 1;
    cc.in = apr_palloc(r->pool, cc.cap * sizeof(tambex_server_header));
    cc.n = 0;
    cc.total = 0;
    apr_table_do(tambex_collect_cc, &cc, r->err_headers_out, "Cache-Control",
                 NULL);
    apr_table_do(tambex_collect_cc, &cc, r->headers_out, "Cache-Control",
                 NULL);

    cap = 7 + 2 * (cc.n + cc.total);
    value = tambex_buffer(r->pool, cap + 1);
    len = tambex_server_private_cache_control(cc.in, cc.n, value, cap);
    if (len == 0 || len > cap) {
        return;
    }
    value[len] = '\0';
    apr_table_unset(r->err_headers_out, "Cache-Control");
    apr_table_setn(r->headers_out, "Cache-Control", value);
}

/*
 * Whether the client has sent more bytes while this answer has not gone
 * out yet: a pipelined request, since a request without a body leaves
 * nothing else to read. Requests with a body are not asked, as their
 * handler may not have read it all.
 */
static int tambex_next_request_came(request_rec *r)
{
    apr_bucket_brigade *bb;
    apr_status_t rv;
    int came;

    if (apr_table_get(r->headers_in, "Content-Length")
        || apr_table_get(r->headers_in, "Transfer-Encoding")) {
        return 0;
    }
    bb = apr_brigade_create(r->pool, r->connection->bucket_alloc);
    rv = ap_get_brigade(r->connection->input_filters, bb, AP_MODE_SPECULATIVE,
                        APR_NONBLOCK_READ, 1);
    came = rv == APR_SUCCESS && !APR_BRIGADE_EMPTY(bb);
    apr_brigade_destroy(bb);
    return came;
}

static void tambex_answer(request_rec *r)
{
    request_rec *initial = r;
    tambex_conn *tc;
    tambex_server_header hdr;

    tambex_strip_table(r, r->headers_out);
    tambex_strip_table(r, r->err_headers_out);

    if (tambex_is_http2(r)) {
        return;
    }
    tc = tambex_find_conn(r->connection);
    while (initial->prev) {
        initial = initial->prev;
    }
    if (tc == NULL || tc->request != initial || tc->answered) {
        return;
    }
    tc->answered = 1;
    tc->pipelined = tambex_next_request_came(initial);

    if (tc->rejected) {
        hdr = tambex_server_rejection_header();
    }
    else {
        int encoded = tambex_server_encode(tc->conn, &hdr);

        tambex_budget_charge(tc);
        if (tc->owner && tambex_budget_over()) {
            /*
             * The ids this answer would give take the child over its
             * budget: the state is freed and the answer goes without its
             * header (which pointed into the freed state). A client that
             * holds ids has its next compressed request answered 400 with
             * the stop, as after any lost state.
             */
            tambex_free_state(tc);
            tc->owner = NULL;
            tc->reason = TAMBEX_REASON_BUDGET;
            tambex_log_refusal(initial, tc->reason);
            return;
        }
        if (!encoded) {
            return;
        }
    }

    apr_table_setn(r->headers_out,
                   apr_pstrmemdup(r->pool, hdr.name, hdr.name_len),
                   apr_pstrmemdup(r->pool, hdr.value, hdr.value_len));
    tambex_make_private(r);

    tambex_count(TAMBEX_SERVER_STAT_ANSWER_BYTES,
                 (apr_int64_t) (hdr.name_len + hdr.value_len + 4));
    if (tc->kind == TAMBEX_SERVER_OFFER
        && hdr.name_len == sizeof("x-TAMbex-Dictionary") - 1
        && strncasecmp(hdr.name, "x-TAMbex-Dictionary", hdr.name_len) == 0) {
        tambex_count(TAMBEX_SERVER_STAT_OFFERS, 1);
    }
}

apr_status_t tambex_out_filter(ap_filter_t *f, apr_bucket_brigade *bb)
{
    request_rec *r = f->r;

    ap_remove_output_filter(f);
    tambex_answer(r);
    return ap_pass_brigade(f->next, bb);
}

void tambex_insert_filter(request_rec *r)
{
    tambex_srv_conf *conf;
    ap_filter_t *f;

    if (r->main) {
        return;
    }
    conf = ap_get_module_config(r->server->module_config, &tambex_module);
    if (conf->enable != 1 && tambex_find_conn(r->connection) == NULL) {
        return;
    }
    for (f = r->output_filters; f; f = f->next) {
        if (f->frec == tambex_out_handle) {
            return;
        }
    }
    ap_add_output_filter_handle(tambex_out_handle, NULL, r, r->connection);
}

/* The notes go on every request of an internal redirect's chain, since a
 * log format reads the final one's. */
int tambex_log_transaction(request_rec *r)
{
    tambex_conn *tc = tambex_find_conn(r->connection);
    request_rec *next;

    if (tc == NULL || tc->request != r) {
        return DECLINED;
    }
    tambex_set_notes(r, tc);
    for (next = r->next; next; next = next->next) {
        apr_table_overlap(next->notes, r->notes, APR_OVERLAP_TABLES_SET);
    }
    return DECLINED;
}



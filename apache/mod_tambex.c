/*
 * mod_tambex: serves libtambex's header-compression protocol from Apache
 * httpd, as glue over the server library's C interface (tambex_server.h).
 * What a request may carry and what the answers mean is the server-side
 * contract in server/README.md; this file moves headers between httpd and
 * the library and holds the expanded request to httpd's own limits.
 *
 * The protocol's state belongs to the client's connection and to the
 * virtual host that received the connection's first offer: it is created
 * then, with that host's settings, kept in the connection's config vector
 * across keep-alive requests and freed with the connection's pool. Under
 * the threaded MPMs a connection's requests may run on different threads,
 * one after the other; the library's thread contract (a connection used by
 * one thread at a time) is exactly what httpd gives a connection.
 *
 * Request side: an input filter keeps the head's lines as they came (httpd
 * merges repeated headers into one before any hook runs, and the protocol
 * must see every line as the client sent it). First among the
 * post_read_request hooks, before mod_remoteip, access control, rewriting
 * and proxying, the library rewrites them (entries expanded, protocol
 * headers removed), the expanded head is held to LimitRequestFields and
 * LimitRequestFieldSize, and r->headers_in is rebuilt from them as httpd
 * builds it, repeated headers merged. A rejected request is answered 400
 * with the library's stop header by the first quick handler and reaches
 * nothing else.
 *
 * Response side: an output filter, inserted for answers and error answers
 * alike, removes the application's own protocol headers and adds the
 * library's header once to the final answer of the request that was
 * decoded, internal redirects included; subrequests never decode or
 * encode, interim (1xx) answers never pass through it. HTTP/2 requests are
 * never decoded: their protocol headers are removed both ways.
 *
 * What the module did, summed over all children and threads, is counted in
 * shared memory made once per httpd parent, so that it outlives graceful
 * restarts; the tambex-status handler shows it to scrapers.
 */

#include "httpd.h"
#include "http_config.h"
#include "http_connection.h"
#include "http_core.h"
#include "http_log.h"
#include "http_protocol.h"
#include "http_request.h"
#include "util_filter.h"

#include "apr_atomic.h"
#include "apr_lib.h"
#include "apr_network_io.h"
#include "apr_shm.h"
#include "apr_strings.h"

#include "mod_tambex.h"


/* Process-wide, set in post_config before any child exists: whether any
 * virtual host serves the protocol (the head's lines are kept only then). */
static int tambex_any_enabled;

ap_filter_rec_t *tambex_in_handle;
ap_filter_rec_t *tambex_out_handle;


#ifdef TAMBEX_TEST_HEAP_BUFFERS
#include <stdlib.h>

static apr_status_t tambex_free_buffer(void *data)
{
    free(data);
    return APR_SUCCESS;
}

void *tambex_buffer(apr_pool_t *p, apr_size_t size)
{
    void *buffer = calloc(1, size ? size : 1);

    if (buffer == NULL) {
        abort();
    }
    apr_pool_cleanup_register(p, buffer, tambex_free_buffer,
                              apr_pool_cleanup_null);
    return buffer;
}
#else
void *tambex_buffer(apr_pool_t *p, apr_size_t size)
{
    return apr_palloc(p, size);
}
#endif


/* ------------------------------------------------------------------ */
/* refusals                                                            */

/* Counts and logs a refusal for `reason`, at the level its row and the
 * limiter give. */
void tambex_log_refusal(request_rec *r, const char *reason)
{
    long row = tambex_server_reason_find(reason, strlen(reason));
    unsigned long quiet = 0;
    int level = APLOG_WARNING;

    if (row >= 0) {
        tambex_count(TAMBEX_SERVER_STAT_REJECTED + (size_t) row, 1);
        level = tambex_log_level((size_t) row, apr_time_sec(r->request_time),
                                 &quiet);
    }
    if (strcmp(reason, TAMBEX_REASON_BUDGET) == 0) {
        ap_log_rerror(APLOG_MARK, level, 0, r, TAMBEX_LOGNO(00001)
                      "served without the protocol (%s)", reason);
    }
    else if (quiet) {
        ap_log_rerror(APLOG_MARK, level, 0, r, TAMBEX_LOGNO(00002)
                      "rejected a compressed request (%s), the client will "
                      "send it again in full; %lu more for this reason "
                      "logged at info since the last such line", reason,
                      quiet);
    }
    else {
        ap_log_rerror(APLOG_MARK, level, 0, r, TAMBEX_LOGNO(00003)
                      "rejected a compressed request (%s), the client will "
                      "send it again in full", reason);
    }
}


/* ------------------------------------------------------------------ */
/* connection state                                                    */

void tambex_free_state(tambex_conn *tc)
{
    if (tc->conn) {
        tc->next_id = tambex_server_conn_next_id(tc->conn);
        tambex_server_conn_free(tc->conn);
        tc->conn = NULL;
        tambex_count(TAMBEX_SERVER_STAT_STATES, -1);
    }
    tc->reserve = 0;
    tambex_budget_charge(tc);
}

static apr_status_t tambex_cleanup_conn(void *data)
{
    tambex_free_state(data);
    return APR_SUCCESS;
}

tambex_conn *tambex_find_conn(conn_rec *c)
{
    return ap_get_module_config(c->conn_config, &tambex_module);
}

/* The request's pool goes: a later request that takes its address is
 * another one. */
static apr_status_t tambex_forget_request(void *data)
{
    request_rec *r = data;
    tambex_conn *tc = tambex_find_conn(r->connection);

    if (tc && tc->request == r) {
        tc->request = NULL;
    }
    return APR_SUCCESS;
}

static tambex_conn *tambex_create_conn(conn_rec *c)
{
    tambex_conn *tc = apr_pcalloc(c->pool, sizeof(*tc));

    apr_pool_cleanup_register(c->pool, tc, tambex_cleanup_conn,
                              apr_pool_cleanup_null);
    ap_set_module_config(c->conn_config, &tambex_module, tc);
    return tc;
}

/* A fresh state under `s`, replacing any old one; its ids count on from
 * the old state's, so that no id is given twice on the connection. The
 * budget charges it once its request is decoded. */
static int tambex_start(tambex_conn *tc, server_rec *s,
                        tambex_srv_conf *conf)
{
    /* the old state goes, its charge stays until the new one is charged */
    if (tc->conn) {
        tc->next_id = tambex_server_conn_next_id(tc->conn);
        tambex_server_conn_free(tc->conn);
        tc->conn = NULL;
        tambex_count(TAMBEX_SERVER_STAT_STATES, -1);
    }
#ifdef TAMBEX_TEST_NO_STATE
    /* the tests' build that stands for a library out of memory */
    tc->conn = NULL;
#else
    tc->conn = tambex_server_conn_new_counting_from(conf->policy,
                                                    tc->next_id);
#endif
    if (tc->conn == NULL) {
        tc->owner = NULL;
        tc->reserve = 0;
        tambex_budget_charge(tc);
        return DECLINED;
    }
    tambex_count(TAMBEX_SERVER_STAT_STATES, 1);
    tc->owner = s;
    return OK;
}

/* Drops the connection's state for good: a stopped state holds little,
 * removes protocol headers, ignores offers and rejects compressed
 * requests. */
static int tambex_drop(tambex_conn *tc, server_rec *s, tambex_srv_conf *conf)
{
    tc->reserve = 0;
    if (tambex_start(tc, s, conf) != OK) {
        return DECLINED;
    }
    tambex_server_stop(tc->conn);
    tambex_budget_charge(tc);
    tc->owner = NULL;
    return OK;
}

/* Whether an offer may start a state: the child's budget has room for the
 * most the state can come to hold, which it is then charged. */
static int tambex_admits(tambex_conn *tc, tambex_srv_conf *conf)
{
    return tambex_budget_admit(tc, conf);
}

static int tambex_refuse_offer(tambex_conn *tc, server_rec *s,
                               tambex_srv_conf *conf)
{
    if (tambex_drop(tc, s, conf) != OK) {
        return DECLINED;
    }
    tc->refused_offer = 1;
    return OK;
}


/* ------------------------------------------------------------------ */
/* request side                                                        */

static void tambex_begin(request_rec *r, tambex_conn *tc,
                         tambex_server_result kind)
{
    if (tc->request != r) {
        tc->request = r;
        apr_pool_cleanup_register(r->pool, r, tambex_forget_request,
                                  apr_pool_cleanup_null);
    }
    tc->kind = kind;
    tc->ids = 0;
    tc->saved = 0;
    tc->reason = NULL;
    tc->rejected = 0;
    tc->answered = 0;
}

void tambex_set_notes(request_rec *r, tambex_conn *tc)
{
    int mine = tc && tc->request == r;

    apr_table_setn(r->notes, "tambex",
                   tambex_server_result_text(mine ? tc->kind
                                                  : TAMBEX_SERVER_PLAIN));
    apr_table_setn(r->notes, "tambex_ids",
                   apr_psprintf(r->pool, "%" APR_SIZE_T_FMT,
                                mine ? tc->ids : 0));
    apr_table_setn(r->notes, "tambex_saved",
                   apr_psprintf(r->pool, "%" APR_OFF_T_FMT,
                                mine ? tc->saved : 0));
    apr_table_setn(r->notes, "tambex_reason",
                   mine && tc->reason ? tc->reason : "");
}

/* Marks the request rejected: the quick handler answers it 400 with the
 * stop, and nothing else sees it. */
static int tambex_reject(request_rec *r, tambex_conn *tc, const char *reason)
{
    tc->kind = TAMBEX_SERVER_REJECTED;
    tc->rejected = 1;
    tc->ids = 0;
    tc->saved = 0;
    tc->reason = reason;
    tambex_log_refusal(r, reason);
    return OK;
}

/* A rejection the module decides on itself: the state goes too. */
static int tambex_refuse(request_rec *r, tambex_conn *tc,
                         tambex_srv_conf *conf, const char *reason)
{
    (void) tambex_drop(tc, r->server, conf);
    return tambex_reject(r, tc, reason);
}

/*
 * Serves a request without the protocol when the connection's state cannot
 * be made (the library is out of memory): its protocol headers are
 * removed, an offer gets no dictionary, a compressed request is answered
 * 400 with the stop. A later offer on the connection tries again.
 */
static int tambex_without_state(request_rec *r, tambex_conn *tc, int protocol)
{
    ap_log_rerror(APLOG_MARK, APLOG_WARNING, 0, r, TAMBEX_LOGNO(00004)
                  "no memory for the connection's protocol state, the "
                  "request is served without the protocol");
    tambex_begin(r, tc, TAMBEX_SERVER_PLAIN);
    tc->refused_offer = 0;
    if (protocol & TAMBEX_ENTRIES) {
        return tambex_reject(r, tc, "no state");
    }
    tc->answered = 1;
    tc->reason = "no state";
    tambex_strip_table(r, r->headers_in);
    return OK;
}

/* The values of one repeated name, joined once all are known. */
typedef struct {
    const char *name;
    apr_array_header_t *values;   /* of const char *, the first included */
    apr_size_t bytes;
} tambex_repeat;

/* Adds a header to `headers`, or, for a name it has already, to that
 * name's record in `repeats`. */
static void tambex_add(request_rec *r, apr_table_t *headers,
                       apr_array_header_t *repeats, const char *name,
                       const char *value)
{
    const char *first = apr_table_get(headers, name);
    tambex_repeat *repeat = NULL;
    int i;

    if (first == NULL) {
        apr_table_addn(headers, name, value);
        return;
    }
    for (i = 0; i < repeats->nelts && repeat == NULL; i++) {
        tambex_repeat *at = &APR_ARRAY_IDX(repeats, i, tambex_repeat);

        if (strcasecmp(at->name, name) == 0) {
            repeat = at;
        }
    }
    if (repeat == NULL) {
        repeat = apr_array_push(repeats);
        repeat->name = name;
        repeat->values = apr_array_make(r->pool, 4, sizeof(const char *));
        APR_ARRAY_PUSH(repeat->values, const char *) = first;
        repeat->bytes = strlen(first);
    }
    APR_ARRAY_PUSH(repeat->values, const char *) = value;
    repeat->bytes += 2 + strlen(value);
}

/*
 * Merges each repeated name's values at its first place, joined by ", ",
 * as httpd merges the lines it reads, each value copied once. Returns 0,
 * or -1 when a merged value is longer than LimitRequestFieldSize, which
 * httpd holds merged values to as well.
 */
static int tambex_merge(request_rec *r, apr_table_t *headers,
                        apr_array_header_t *repeats)
{
    int i, j;

    for (i = 0; i < repeats->nelts; i++) {
        tambex_repeat *repeat = &APR_ARRAY_IDX(repeats, i, tambex_repeat);
        char *merged, *p;

        if (repeat->bytes > (apr_size_t) r->server->limit_req_fieldsize) {
            return -1;
        }
        p = merged = tambex_buffer(r->pool, repeat->bytes + 1);
        for (j = 0; j < repeat->values->nelts; j++) {
            const char *value = APR_ARRAY_IDX(repeat->values, j,
                                              const char *);
            apr_size_t len = strlen(value);

            if (j > 0) {
                *p++ = ',';
                *p++ = ' ';
            }
            memcpy(p, value, len);
            p += len;
        }
        *p = '\0';
        apr_table_setn(headers, repeat->name, merged);
    }
    return 0;
}

/*
 * Replaces r->headers_in by the library's decoded headers, in their order,
 * merged as httpd merges repeated headers it reads. The expanded head must
 * hold to the virtual host's LimitRequestFields and LimitRequestFieldSize,
 * as the request in full would have had to.
 */
static int tambex_rebuild(request_rec *r, tambex_conn *tc,
                          tambex_srv_conf *conf, const tambex_lines *lines,
                          apr_size_t entries)
{
    apr_size_t i, count = tambex_server_decoded_count(tc->conn);
    apr_size_t expanded = 0;
    apr_table_t *headers;
    apr_array_header_t *repeats;

    if (r->server->limit_req_fields
        && count > (apr_size_t) r->server->limit_req_fields) {
        return tambex_refuse(r, tc, conf, "expanded head has too many lines");
    }

    headers = apr_table_make(r->pool, (int) count);
    repeats = apr_array_make(r->pool, 2, sizeof(tambex_repeat));
    for (i = 0; i < count; i++) {
        tambex_server_header hdr;
        long source;

        if (tambex_server_decoded_header(tc->conn, i, &hdr, &source) != 0) {
            return HTTP_INTERNAL_SERVER_ERROR;
        }
        if (source >= 0 && (apr_size_t) source < lines->n) {
            tambex_add(r, headers, repeats, lines->in[source].name,
                       lines->in[source].value);
            continue;
        }
        /* the line as the client would have sent it: "Name: value" */
        if (hdr.name_len + 2 + hdr.value_len
            > (apr_size_t) r->server->limit_req_fieldsize) {
            return tambex_refuse(r, tc, conf, "expanded line too long");
        }
        expanded += hdr.name_len + hdr.value_len + 4;
        tambex_add(r, headers, repeats,
                   apr_pstrmemdup(r->pool, hdr.name, hdr.name_len),
                   apr_pstrmemdup(r->pool, hdr.value, hdr.value_len));
    }
    if (tambex_merge(r, headers, repeats) != 0) {
        return tambex_refuse(r, tc, conf, "expanded line too long");
    }

    r->headers_in = headers;
    tc->ids = tambex_server_decoded_ids(tc->conn);
    tc->saved = (apr_off_t) expanded - (apr_off_t) entries;
    return OK;
}

static int tambex_decode(request_rec *r, tambex_conn *tc,
                         tambex_srv_conf *conf, const tambex_lines *lines,
                         apr_size_t entries)
{
    tambex_server_result result;
    int rc = OK, refused = 0;

    result = tambex_server_decode(tc->conn, lines->in, lines->n);
    tambex_budget_charge(tc);

    if (result == TAMBEX_SERVER_OFFER && !tc->offered) {
        tc->offered = 1;
        tambex_count(TAMBEX_SERVER_STAT_CONNECTIONS, 1);
    }
    else if (result == TAMBEX_SERVER_CLIENT_STOP) {
        tambex_count(TAMBEX_SERVER_STAT_CLIENT_STOPS, 1);
    }

    if (result == TAMBEX_SERVER_ERROR) {
        /* the call itself was wrong */
        return HTTP_INTERNAL_SERVER_ERROR;
    }

    tambex_begin(r, tc, result);

    if (result == TAMBEX_SERVER_REJECTED) {
        return tambex_reject(r, tc, tambex_server_reject_reason(tc->conn));
    }

    if (tc->refused_offer) {
        tc->refused_offer = 0;
        tc->reason = TAMBEX_REASON_BUDGET;
        tambex_log_refusal(r, tc->reason);
        refused = 1;
    }

    /*
     * A pipelined request was sent before the client read the answer to
     * the one before, so ids given now could be learnt against the wrong
     * request: the protocol is stopped on such a connection instead.
     */
    if (tc->pipelined) {
        tc->pipelined = 0;
        tambex_server_stop(tc->conn);
        tambex_count(TAMBEX_SERVER_STAT_SERVER_STOPS, 1);
        tambex_budget_charge(tc);
    }

    if (result != TAMBEX_SERVER_PLAIN
        || tambex_server_decoded_count(tc->conn) != lines->n) {
        rc = tambex_rebuild(r, tc, conf, lines, entries);
    }

    if (rc == OK && !tc->rejected && result == TAMBEX_SERVER_COMPRESSED) {
        tambex_count(TAMBEX_SERVER_STAT_COMPRESSED, 1);
        tambex_count(TAMBEX_SERVER_STAT_IDS, (apr_int64_t) tc->ids);
        tambex_count(TAMBEX_SERVER_STAT_EXPANDED_BYTES,
                     (apr_int64_t) tc->saved + (apr_int64_t) entries);
        tambex_count(TAMBEX_SERVER_STAT_ENTRIES_BYTES, (apr_int64_t) entries);
    }

    /* connections over the budget hold nothing */
    if (refused) {
        tambex_free_state(tc);
    }
    return rc;
}

/* Whether the connection comes from a hop TambexSharedFrom names: the TCP
 * peer's own address, which no request header can change (mod_remoteip
 * runs after this module). */
static int tambex_is_shared(request_rec *r, tambex_srv_conf *conf)
{
    apr_sockaddr_t *peer = r->connection->client_addr;

    return conf->shared_from != NULL
           && tambex_server_peers_match(conf->shared, &peer->sa,
                                        (size_t) peer->salen);
}

int tambex_is_http2(request_rec *r)
{
    return r->connection->master != NULL || r->proto_num >= 2000;
}

static int tambex_post_read_request(request_rec *r)
{
    tambex_srv_conf *conf = ap_get_module_config(r->server->module_config,
                                                 &tambex_module);
    tambex_head *h = ap_get_module_config(r->request_config, &tambex_module);
    tambex_conn *tc;
    tambex_lines lines;
    apr_size_t entries;
    int protocol, shared, rc;

    if (r->main || r->prev) {
        return DECLINED;
    }
    if (h) {
        ap_remove_input_filter_byhandle(r->proto_input_filters,
                                        "TAMBEX_HEAD");
    }

    /* HTTP/2 is never decoded; where the protocol is on, its headers are
     * removed so that none reaches the application */
    if (tambex_is_http2(r)) {
        if (conf->enable == 1 && tambex_table_has_protocol(r->headers_in)) {
            tambex_strip_table(r, r->headers_in);
        }
        return DECLINED;
    }

    tc = tambex_find_conn(r->connection);
    if (tc == NULL
        && (conf->enable != 1 || !tambex_table_has_protocol(r->headers_in))) {
        return DECLINED;
    }

    if (h == NULL || !h->done || tambex_split_head(r, h, &lines) != 0) {
        /* a head the filter did not see whole (HTTP/0.9, say): it cannot
         * carry the protocol */
        tambex_strip_table(r, r->headers_in);
        return DECLINED;
    }
    protocol = tambex_protocol_lines(lines.in, lines.n, &entries);
    shared = tambex_is_shared(r, conf);

    if (tc == NULL) {
        tc = tambex_create_conn(r->connection);
    }

    if (tc->conn == NULL) {
        /* a new connection, or one whose state could not be made or was
         * freed for the child's budget: an offer may start one now */
        if (!protocol) {
            return DECLINED;
        }
        if (shared || conf->enable != 1) {
            rc = tambex_drop(tc, r->server, conf);
        }
        else if ((protocol & TAMBEX_OFFERS) && !tambex_admits(tc, conf)) {
            rc = tambex_refuse_offer(tc, r->server, conf);
        }
        else {
            rc = tambex_start(tc, r->server, conf);
        }
        if (rc != OK) {
            return tambex_without_state(r, tc, protocol);
        }
        return tambex_decode(r, tc, conf, &lines, entries);
    }

    /*
     * The state serves the virtual host it was made under only: a
     * compressed request for another is rejected and the state dropped,
     * so that ids learnt under one host's rules are never injected under
     * another's. An offer to another host where the protocol is on starts
     * over under that host; anything else stops the protocol.
     */
    if (tc->owner && (tc->owner != r->server || shared)) {
        if (protocol & TAMBEX_ENTRIES) {
            (void) tambex_drop(tc, r->server, conf);
            tambex_begin(r, tc, TAMBEX_SERVER_REJECTED);
            return tambex_reject(r, tc, shared ? "shared connection"
                                               : "another server block");
        }
        if ((protocol & TAMBEX_OFFERS) && conf->enable == 1 && !shared) {
            tambex_free_state(tc);
            rc = tambex_admits(tc, conf) ? tambex_start(tc, r->server, conf)
                                     : tambex_refuse_offer(tc, r->server,
                                                           conf);
        }
        else {
            rc = tambex_drop(tc, r->server, conf);
        }
        if (rc != OK) {
            return tambex_without_state(r, tc, protocol);
        }
    }

    return tambex_decode(r, tc, conf, &lines, entries);
}

/* The head's lines are kept only for requests read from a client. */
static void tambex_pre_read_request(request_rec *r, conn_rec *c)
{
    tambex_head *h;

    if (!tambex_any_enabled || c->master) {
        return;
    }
    h = apr_pcalloc(r->pool, sizeof(*h));
    ap_set_module_config(r->request_config, &tambex_module, h);
    ap_add_input_filter_handle(tambex_in_handle, h, r, c);
}

/*
 * The 400 answer to a rejected request, with the library's stop (added by
 * the output filter) and no body. httpd closes a connection after a 400;
 * the client sends the request again in full on a new one. A client that
 * waits for "100 Continue" never gets it: its body is never read.
 */
static int tambex_quick_handler(request_rec *r, int lookup_uri)
{
    tambex_conn *tc;
    apr_bucket_brigade *bb;

    if (lookup_uri || r->main) {
        return DECLINED;
    }
    tc = tambex_find_conn(r->connection);
    if (tc == NULL || tc->request != r || !tc->rejected) {
        return DECLINED;
    }

    if (r->expecting_100) {
        r->expecting_100 = 0;
        r->connection->keepalive = AP_CONN_CLOSE;
    }
    else if (ap_discard_request_body(r) != OK) {
        r->connection->keepalive = AP_CONN_CLOSE;
    }

    r->status = HTTP_BAD_REQUEST;
    ap_set_content_length(r, 0);
    ap_add_output_filter_handle(tambex_out_handle, NULL, r, r->connection);

    bb = apr_brigade_create(r->pool, r->connection->bucket_alloc);
    APR_BRIGADE_INSERT_TAIL(bb,
                            apr_bucket_eos_create(r->connection->bucket_alloc));
    return ap_pass_brigade(r->output_filters, bb) == APR_SUCCESS
           ? OK : AP_FILTER_ERROR;
}


static int tambex_post_config(apr_pool_t *pconf, apr_pool_t *plog,
                              apr_pool_t *ptemp, server_rec *base)
{
    int rc = tambex_configure_servers(pconf, base, &tambex_any_enabled);

    return rc != OK ? rc : tambex_map_counters(base);
}

static void tambex_register_hooks(apr_pool_t *p)
{
    /* before mod_remoteip replaces the client's address and removes the
     * proxy headers the protocol's rule reads */
    static const char *const before[] = { "mod_remoteip.c", NULL };

    tambex_in_handle = ap_register_input_filter("TAMBEX_HEAD",
                                                tambex_in_filter, NULL,
                                                AP_FTYPE_PROTOCOL);
    /* after the content filters (mod_headers, mod_cache's save), before
     * httpd writes the head */
    tambex_out_handle = ap_register_output_filter("TAMBEX_ANSWER",
                                                  tambex_out_filter, NULL,
                                                  AP_FTYPE_PROTOCOL - 1);

    ap_hook_pre_config(tambex_pre_config, NULL, NULL, APR_HOOK_MIDDLE);
    ap_hook_post_config(tambex_post_config, NULL, NULL, APR_HOOK_MIDDLE);
    ap_hook_child_init(tambex_child_init, NULL, NULL, APR_HOOK_MIDDLE);
    ap_hook_pre_read_request(tambex_pre_read_request, NULL, NULL,
                             APR_HOOK_MIDDLE);
    ap_hook_post_read_request(tambex_post_read_request, NULL, before,
                              APR_HOOK_REALLY_FIRST);
    ap_hook_quick_handler(tambex_quick_handler, NULL, NULL,
                          APR_HOOK_REALLY_FIRST);
    ap_hook_insert_filter(tambex_insert_filter, NULL, NULL, APR_HOOK_LAST);
    ap_hook_insert_error_filter(tambex_insert_filter, NULL, NULL,
                                APR_HOOK_LAST);
    ap_hook_handler(tambex_status_handler, NULL, NULL, APR_HOOK_MIDDLE);
    ap_hook_log_transaction(tambex_log_transaction, NULL, NULL,
                            APR_HOOK_REALLY_FIRST);
}

AP_DECLARE_MODULE(tambex) = {
    STANDARD20_MODULE_STUFF,
    NULL,                           /* create per-directory config */
    NULL,                           /* merge per-directory config */
    tambex_create_server_config,    /* create per-server config */
    tambex_merge_server_config,     /* merge per-server config */
    tambex_cmds,                    /* directives */
    tambex_register_hooks           /* hooks */
};

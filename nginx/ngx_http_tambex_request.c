/*
 * The request side, first in the POST_READ phase: the library rewrites the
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
 */


#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include "ngx_http_tambex.h"


static ngx_int_t ngx_http_tambex_without_state(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, ngx_uint_t protocol);
static ngx_int_t ngx_http_tambex_remove_protocol_headers(
    ngx_http_request_t *r);
static ngx_int_t ngx_http_tambex_decode(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, size_t entries_bytes);
static ngx_int_t ngx_http_tambex_reject(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, const char *reason);
static void ngx_http_tambex_begin(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, ngx_http_tambex_kind_e kind);
static ngx_uint_t ngx_http_tambex_protocol_headers(ngx_list_t *headers,
    size_t *entries_bytes);
static ngx_uint_t ngx_http_tambex_is_shared(ngx_http_request_t *r,
    ngx_http_tambex_srv_conf_t *tscf);


ngx_int_t
ngx_http_tambex_request_init(ngx_conf_t *cf)
{
    ngx_http_handler_pt        *h;
    ngx_http_core_main_conf_t  *cmcf;

    ngx_http_tambex_expand_init();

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

    return NGX_OK;
}

ngx_int_t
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
        tc = ngx_http_tambex_create_conn(c);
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
            rc = ngx_http_tambex_drop(tc, tscf);

        } else {
            rc = ngx_http_tambex_start(tc, tscf,
                                       protocol & NGX_HTTP_TAMBEX_OFFERS);

            if (rc == NGX_DECLINED) {
                rc = ngx_http_tambex_refuse_offer(tc, tscf);
            }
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
            (void) ngx_http_tambex_drop(tc, tscf);

            ngx_http_tambex_begin(r, tc, NGX_HTTP_TAMBEX_REJECTED);

            return ngx_http_tambex_reject(r, tc,
                                          shared ? "shared connection"
                                                 : "another server block");
        }

        if ((protocol & NGX_HTTP_TAMBEX_OFFERS) && tscf->enable && !shared) {
            /* the old state goes first (ngx_http_tambex_start()): it no
             * longer counts */
            rc = ngx_http_tambex_start(tc, tscf, 1);

            if (rc == NGX_DECLINED) {
                rc = ngx_http_tambex_refuse_offer(tc, tscf);
            }

            if (rc != NGX_OK) {
                return ngx_http_tambex_without_state(r, tc, protocol);
            }

        } else if (ngx_http_tambex_drop(tc, tscf) != NGX_OK) {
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
    tc->refused_offer = 0;

    if (protocol & NGX_HTTP_TAMBEX_ENTRIES) {
        return ngx_http_tambex_reject(r, tc, "no state");
    }

    tc->answered = 1;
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
    tc->fresh = 0;
    ngx_http_tambex_count_memory(tc);

    ngx_log_debug1(NGX_LOG_DEBUG_HTTP, r->connection->log, 0,
                   "tambex decode: %d", (int) result);

    ngx_http_tambex_count_decoded(tc, result);

    if (result == TAMBEX_SERVER_ERROR) {
        /* the call itself was wrong */
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    /* the kinds are the library's results */
    ngx_http_tambex_begin(r, tc, (ngx_http_tambex_kind_e) result);

    if (result == TAMBEX_SERVER_REJECTED) {
        return ngx_http_tambex_reject(r, tc,
                                      tambex_server_reject_reason(tc->conn));
    }

    if (tc->refused_offer) {
        tc->refused_offer = 0;
        ngx_str_set(&tc->reason, "worker memory");
        ngx_http_tambex_refused(r, &tc->reason);
        refused = 1;
    }

    /*
     * A pipelined request was sent before the client read the previous
     * answer, so ids given now could be learnt against the wrong request:
     * the protocol is stopped on such a connection instead.
     */

    if (r->pipeline) {
        tambex_server_stop(tc->conn);
        ngx_http_tambex_count(TAMBEX_SERVER_STAT_SERVER_STOPS, 1);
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
        ngx_http_tambex_count(TAMBEX_SERVER_STAT_COMPRESSED, 1);
        ngx_http_tambex_count(TAMBEX_SERVER_STAT_IDS, tc->ids);
        ngx_http_tambex_count(TAMBEX_SERVER_STAT_EXPANDED_BYTES,
                              tc->saved + (off_t) entries_bytes);
        ngx_http_tambex_count(TAMBEX_SERVER_STAT_ENTRIES_BYTES,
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
 * Rejects a request the library accepted but nginx could not take as it
 * expanded: the state is dropped, as for any other rejection.
 */

ngx_int_t
ngx_http_tambex_refuse(ngx_http_request_t *r, ngx_http_tambex_conn_t *tc,
    const char *reason)
{
    ngx_http_tambex_srv_conf_t  *tscf;

    tscf = ngx_http_get_module_srv_conf(r, ngx_http_tambex_module);

    /* rejected whether or not a stopped state could be made */
    (void) ngx_http_tambex_drop(tc, tscf);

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
    ngx_int_t  rc;

    tc->kind = NGX_HTTP_TAMBEX_REJECTED;
    tc->rejected = 1;
    tc->ids = 0;
    tc->saved = 0;
    tc->reason.len = ngx_strlen(reason);
    tc->reason.data = (u_char *) reason;

    ngx_http_tambex_refused(r, &tc->reason);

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

            switch (tambex_server_classify_name((const char *) h[i].key.data,
                                                h[i].key.len))
            {
            case TAMBEX_SERVER_NAME_NONE:
                continue;

            case TAMBEX_SERVER_NAME_ENTRIES:
                found |= NGX_HTTP_TAMBEX_ENTRIES;
                bytes += h[i].key.len + h[i].value.len + sizeof(": " CRLF) - 1;
                break;

            case TAMBEX_SERVER_NAME_OFFER:
                found |= NGX_HTTP_TAMBEX_OFFERS;
                break;

            default:
                break;
            }

            found |= NGX_HTTP_TAMBEX_ANY;
        }
    }

    if (entries_bytes) {
        *entries_bytes = bytes;
    }

    return found;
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

    return tambex_server_peers_match(tscf->shared_from,
                                     r->connection->sockaddr,
                                     r->connection->socklen);
}

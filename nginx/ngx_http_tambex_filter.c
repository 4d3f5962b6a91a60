/*
 * The response side: a header filter removes the application's own
 * protocol headers and adds the library's header to the main request's
 * response, error pages and upstream responses included, with its
 * Cache-Control made private. Subrequests never decode or encode; internal
 * redirects do not run POST_READ again, and the state kept per connection
 * remembers which request was decoded, so a redirected request still gets
 * its header once.
 */


#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include "ngx_http_tambex.h"


static ngx_int_t ngx_http_tambex_header_filter(ngx_http_request_t *r);
static ngx_int_t ngx_http_tambex_add_header(ngx_http_request_t *r,
    tambex_server_header *hdr);
static ngx_int_t ngx_http_tambex_make_private(ngx_http_request_t *r);


/*
 * The next header filter, set once at configuration as every nginx filter
 * sets it, and only read afterwards.
 */
static ngx_http_output_header_filter_pt  ngx_http_next_header_filter;


ngx_int_t
ngx_http_tambex_filter_init(ngx_conf_t *cf)
{
    ngx_http_next_header_filter = ngx_http_top_header_filter;
    ngx_http_top_header_filter = ngx_http_tambex_header_filter;

    return NGX_OK;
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

        if (tc->owner && ngx_http_tambex_over_budget()) {
            /*
             * The ids this answer would give take the worker over its
             * budget (only a state that outgrew its reserve can, which the
             * library's reserve rules out): the state is freed at once, the
             * refusal counted and logged, and the answer goes
             * without its header (which pointed into the freed state). An
             * offer's answer is then one without a dictionary; a client
             * that holds ids from before has its next compressed request
             * answered 400 with the stop and sends it again in full, as
             * after any lost state.
             */
            ngx_http_tambex_free_state(tc);
            tc->owner = NULL;
            ngx_str_set(&tc->reason, "worker memory");
            ngx_http_tambex_refused(r, &tc->reason);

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
 * makes private, so that no shared cache in front stores it and hands it
 * to another client.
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


/* An application's own protocol headers would mislead the client. */

void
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


/*
 * ngx_http_tambex_module: serves libtambex's header-compression protocol
 * from nginx, as glue over the server library's C interface
 * (tambex_server.h). What a request may carry and what the answers mean is
 * the server-side contract in server/README.md; this file only moves
 * headers between nginx and the library.
 *
 * The protocol's state belongs to the client's TCP connection. It is
 * created by the first request that carries a protocol header, lives in the
 * connection's pool across keep-alive requests and is freed with it.
 *
 * Request side, first in the POST_READ phase: the library rewrites the
 * request's headers (entries expanded, protocol headers removed), and the
 * module rebuilds nginx's header list and the fields nginx files from it,
 * so that variables, logging and proxy_pass all see the application's
 * request. A request the library rejects is answered 400 with the
 * library's stop header and never reaches later phases.
 *
 * Response side: a header filter removes the application's own protocol
 * headers and adds the library's header to the main request's response,
 * error pages and upstream responses included. Subrequests never decode or
 * encode; internal redirects do not run POST_READ again, and the state
 * kept per connection remembers which request was decoded, so a
 * redirected request still gets its header once.
 */


#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include "tambex_server/tambex_server.h"


#define NGX_HTTP_TAMBEX_MAX_DICTIONARY      16384
#define NGX_HTTP_TAMBEX_MAX_DICTIONARY_MAX  (1024 * 1024)


typedef struct {
    ngx_flag_t               enable;
    ngx_array_t             *never_id;        /* of ngx_str_t */
    size_t                   max_dictionary;
    tambex_server_policy    *policy;
} ngx_http_tambex_srv_conf_t;


/* One client connection's protocol state, allocated from c->pool. */
typedef struct {
    tambex_server_conn      *conn;

    /* the main request decoded last, and c->requests when it was: together
     * they tell that request from a later one that reuses its address */
    ngx_http_request_t      *request;
    ngx_uint_t               number;

    unsigned                 rejected:1;
    unsigned                 answered:1;
} ngx_http_tambex_conn_t;


static ngx_int_t ngx_http_tambex_post_read_handler(ngx_http_request_t *r);
static ngx_int_t ngx_http_tambex_decode(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc);
static ngx_int_t ngx_http_tambex_rebuild(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, ngx_table_elt_t **olds, ngx_uint_t n);
static void ngx_http_tambex_refile(ngx_http_request_t *r,
    ngx_table_elt_t **olds, ngx_table_elt_t **news, ngx_uint_t n);
static ngx_table_elt_t *ngx_http_tambex_moved(ngx_table_elt_t *h,
    ngx_table_elt_t **olds, ngx_table_elt_t **news, ngx_uint_t n);
static ngx_int_t ngx_http_tambex_file_expanded(ngx_http_request_t *r,
    ngx_table_elt_t *h);
static ngx_int_t ngx_http_tambex_reject(ngx_http_request_t *r);
static ngx_int_t ngx_http_tambex_header_filter(ngx_http_request_t *r);
static ngx_int_t ngx_http_tambex_add_header(ngx_http_request_t *r,
    tambex_server_header *hdr);
static ngx_uint_t ngx_http_tambex_has_protocol_header(ngx_list_t *headers);
static void ngx_http_tambex_strip_protocol_headers(ngx_list_t *headers);
static ngx_http_tambex_conn_t *ngx_http_tambex_find_conn(ngx_connection_t *c);
static ngx_http_tambex_conn_t *ngx_http_tambex_create_conn(
    ngx_connection_t *c, tambex_server_policy *policy);
static void ngx_http_tambex_cleanup_conn(void *data);
static void ngx_http_tambex_cleanup_policy(void *data);
static ngx_uint_t ngx_http_tambex_is_token(ngx_str_t *name);

static char *ngx_http_tambex_never_id(ngx_conf_t *cf, ngx_command_t *cmd,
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

      ngx_null_command
};


static ngx_http_module_t  ngx_http_tambex_module_ctx = {
    NULL,                                  /* preconfiguration */
    ngx_http_tambex_init,                  /* postconfiguration */

    NULL,                                  /* create main configuration */
    NULL,                                  /* init main configuration */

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


static ngx_http_output_header_filter_pt  ngx_http_next_header_filter;


static ngx_int_t
ngx_http_tambex_post_read_handler(ngx_http_request_t *r)
{
    ngx_http_tambex_conn_t      *tc;
    ngx_http_tambex_srv_conf_t  *tscf;

    /* the protocol runs on HTTP/1.x connections, one request at a time */

    if (r != r->main || r->http_version >= NGX_HTTP_VERSION_20) {
        return NGX_DECLINED;
    }

    tc = ngx_http_tambex_find_conn(r->connection);

    if (tc == NULL) {
        tscf = ngx_http_get_module_srv_conf(r, ngx_http_tambex_module);

        if (!tscf->enable
            || !ngx_http_tambex_has_protocol_header(&r->headers_in.headers))
        {
            return NGX_DECLINED;
        }

        tc = ngx_http_tambex_create_conn(r->connection, tscf->policy);
        if (tc == NULL) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }
    }

    /*
     * Once a connection holds state, every request on it is decoded, even
     * one routed to a server block where the protocol is off: the client
     * compresses per connection, not per server block.
     */

    return ngx_http_tambex_decode(r, tc);
}


static ngx_int_t
ngx_http_tambex_decode(ngx_http_request_t *r, ngx_http_tambex_conn_t *tc)
{
    ngx_uint_t             i, n;
    ngx_list_part_t       *part;
    ngx_table_elt_t       *header, **olds;
    tambex_server_header  *in;
    tambex_server_result   result;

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

    ngx_log_debug1(NGX_LOG_DEBUG_HTTP, r->connection->log, 0,
                   "tambex decode: %d", (int) result);

    tc->request = r;
    tc->number = r->connection->requests;
    tc->rejected = (result == TAMBEX_SERVER_REJECTED);
    tc->answered = 0;

    if (result == TAMBEX_SERVER_REJECTED) {
        ngx_log_error(NGX_LOG_INFO, r->connection->log, 0,
                      "tambex: rejected a compressed request, "
                      "the client will send it again in full");
        return ngx_http_tambex_reject(r);
    }

    /*
     * A pipelined request was sent before the client read the previous
     * answer, so ids given now could be learnt against the wrong request:
     * the protocol is stopped on such a connection instead.
     */

    if (r->pipeline) {
        tambex_server_stop(tc->conn);
    }

    /*
     * A plain request expands nothing: the same number of headers means
     * that none was removed either (a stray protocol header is removed, so
     * that it never reaches the application).
     */

    if (result == TAMBEX_SERVER_PLAIN
        && tambex_server_decoded_count(tc->conn) == n)
    {
        return NGX_DECLINED;
    }

    return ngx_http_tambex_rebuild(r, tc, olds, n);
}


/*
 * Replaces nginx's request header list by the library's decoded headers,
 * keeping each passed-through header's table element (moved into the new
 * list) and filing each expanded one as nginx files a header it reads.
 */

static ngx_int_t
ngx_http_tambex_rebuild(ngx_http_request_t *r, ngx_http_tambex_conn_t *tc,
    ngx_table_elt_t **olds, ngx_uint_t n)
{
    long                   source;
    ngx_uint_t             i, count, nexpanded;
    ngx_list_t             headers;
    ngx_table_elt_t       *h, **news, **expanded;
    tambex_server_header   hdr;

    count = tambex_server_decoded_count(tc->conn);

    if (ngx_list_init(&headers, r->pool, count ? count : 1,
                      sizeof(ngx_table_elt_t))
        != NGX_OK)
    {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    news = ngx_pcalloc(r->pool, (n ? n : 1) * sizeof(ngx_table_elt_t *));
    expanded = ngx_palloc(r->pool,
                          (count ? count : 1) * sizeof(ngx_table_elt_t *));
    if (news == NULL || expanded == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    nexpanded = 0;

    for (i = 0; i < count; i++) {
        if (tambex_server_decoded_header(tc->conn, i, &hdr, &source) != 0) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }

        h = ngx_list_push(&headers);
        if (h == NULL) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }

        if (source >= 0 && (ngx_uint_t) source < n) {
            *h = *olds[source];
            news[source] = h;
            continue;
        }

        /* the library's strings live until its next call: copy them */

        h->key.len = hdr.name_len;
        h->key.data = ngx_pnalloc(r->pool, hdr.name_len + 1);
        h->value.len = hdr.value_len;
        h->value.data = ngx_pnalloc(r->pool, hdr.value_len + 1);
        h->lowcase_key = ngx_pnalloc(r->pool, hdr.name_len + 1);

        if (h->key.data == NULL || h->value.data == NULL
            || h->lowcase_key == NULL)
        {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }

        *ngx_cpymem(h->key.data, hdr.name, hdr.name_len) = '\0';
        *ngx_cpymem(h->value.data, hdr.value, hdr.value_len) = '\0';
        ngx_strlow(h->lowcase_key, h->key.data, h->key.len);
        h->lowcase_key[h->key.len] = '\0';
        h->hash = ngx_hash_key(h->lowcase_key, h->key.len);

        expanded[nexpanded++] = h;
    }

    ngx_http_tambex_refile(r, olds, news, n);

    /*
     * The list has a single part, which the copy moves: its "last" must
     * point at the part's new place, or a later ngx_list_push() from any
     * module would write into this function's dead stack frame.
     */

    r->headers_in.headers = headers;
    r->headers_in.headers.last = &r->headers_in.headers.part;

    for (i = 0; i < nexpanded; i++) {
        if (ngx_http_tambex_file_expanded(r, expanded[i]) != NGX_OK) {
            /* the header's handler has finalized the request */
            return NGX_DONE;
        }
    }

    return NGX_DECLINED;
}


static ngx_table_elt_t *
ngx_http_tambex_moved(ngx_table_elt_t *h, ngx_table_elt_t **olds,
    ngx_table_elt_t **news, ngx_uint_t n)
{
    ngx_uint_t  i;

    for (i = 0; i < n; i++) {
        if (olds[i] == h) {
            return news[i];
        }
    }

    return h;
}


/*
 * Points the fields nginx filed while reading the request (user agent,
 * referer, cookies, ...) at the passed-through headers' new places.
 */

static void
ngx_http_tambex_refile(ngx_http_request_t *r, ngx_table_elt_t **olds,
    ngx_table_elt_t **news, ngx_uint_t n)
{
    ngx_uint_t          i, k;
    ngx_array_t        *lists[2];
    ngx_table_elt_t   **ph, **elts;
    ngx_http_header_t  *hh;

    lists[0] = &r->headers_in.cookies;
    lists[1] = &r->headers_in.x_forwarded_for;

    for (hh = ngx_http_headers_in; hh->name.len; hh++) {
        if (hh->offset == 0
            || hh->offset == offsetof(ngx_http_headers_in_t, cookies)
            || hh->offset == offsetof(ngx_http_headers_in_t, x_forwarded_for))
        {
            continue;
        }

        ph = (ngx_table_elt_t **) ((char *) &r->headers_in + hh->offset);

        if (*ph) {
            *ph = ngx_http_tambex_moved(*ph, olds, news, n);
        }
    }

    for (k = 0; k < 2; k++) {
        elts = lists[k]->elts;

        for (i = 0; i < lists[k]->nelts; i++) {
            elts[i] = ngx_http_tambex_moved(elts[i], olds, news, n);
        }
    }
}


/*
 * Files an expanded header as nginx files a header it reads. A header of
 * one value per request that is already there keeps its first value, as
 * nginx keeps it for an ordinary repeated header.
 */

static ngx_int_t
ngx_http_tambex_file_expanded(ngx_http_request_t *r, ngx_table_elt_t *h)
{
    ngx_table_elt_t            **ph;
    ngx_http_header_t           *hh;
    ngx_http_core_main_conf_t   *cmcf;

    cmcf = ngx_http_get_module_main_conf(r, ngx_http_core_module);

    hh = ngx_hash_find(&cmcf->headers_in_hash, h->hash, h->lowcase_key,
                       h->key.len);
    if (hh == NULL) {
        return NGX_OK;
    }

    if (hh->offset
        && hh->offset != offsetof(ngx_http_headers_in_t, cookies)
        && hh->offset != offsetof(ngx_http_headers_in_t, x_forwarded_for))
    {
        ph = (ngx_table_elt_t **) ((char *) &r->headers_in + hh->offset);

        if (*ph) {
            return NGX_OK;
        }
    }

    return hh->handler(r, h, hh->offset);
}


/*
 * The 400 answer to a rejected request, with the library's stop header
 * (added by the header filter). The connection stays open: the client
 * sends the request again in full, on it or on a new one.
 */

static ngx_int_t
ngx_http_tambex_reject(ngx_http_request_t *r)
{
    ngx_int_t  rc;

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


static ngx_int_t
ngx_http_tambex_header_filter(ngx_http_request_t *r)
{
    tambex_server_header         hdr;
    ngx_http_tambex_conn_t      *tc;
    ngx_http_tambex_srv_conf_t  *tscf;

    if (r != r->main || r->http_version >= NGX_HTTP_VERSION_20) {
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

    if (tc->request != r || tc->number != r->connection->requests
        || tc->answered)
    {
        /* a request never decoded, such as one nginx refused itself */
        return ngx_http_next_header_filter(r);
    }

    tc->answered = 1;

    if (tc->rejected) {
        hdr = tambex_server_rejection_header();

    } else if (!tambex_server_encode(tc->conn, &hdr)) {
        return ngx_http_next_header_filter(r);
    }

    if (ngx_http_tambex_add_header(r, &hdr) != NGX_OK) {
        return NGX_ERROR;
    }

    return ngx_http_next_header_filter(r);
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

    return NGX_OK;
}


static ngx_uint_t
ngx_http_tambex_has_protocol_header(ngx_list_t *headers)
{
    ngx_uint_t        i;
    ngx_list_part_t  *part;
    ngx_table_elt_t  *h;

    for (part = &headers->part; part; part = part->next) {
        h = part->elts;

        for (i = 0; i < part->nelts; i++) {
            if (tambex_server_is_protocol_header((const char *) h[i].key.data,
                                                 h[i].key.len))
            {
                return 1;
            }
        }
    }

    return 0;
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


static ngx_http_tambex_conn_t *
ngx_http_tambex_create_conn(ngx_connection_t *c, tambex_server_policy *policy)
{
    unsigned long long       seed;
    ngx_pool_cleanup_t      *cln;
    ngx_http_tambex_conn_t  *tc;

    cln = ngx_pool_cleanup_add(c->pool, sizeof(ngx_http_tambex_conn_t));
    if (cln == NULL) {
        return NULL;
    }

    tc = cln->data;
    ngx_memzero(tc, sizeof(ngx_http_tambex_conn_t));

    seed = ((unsigned long long) ngx_random() << 32)
           ^ (unsigned long long) ngx_random() ^ c->number;

    tc->conn = tambex_server_conn_new(policy, seed);
    if (tc->conn == NULL) {
        /* the cleanup stays without a handler, and find_conn() skips it */
        return NULL;
    }

    cln->handler = ngx_http_tambex_cleanup_conn;

    return tc;
}


static void
ngx_http_tambex_cleanup_conn(void *data)
{
    ngx_http_tambex_conn_t  *tc = data;

    ngx_log_debug1(NGX_LOG_DEBUG_HTTP, ngx_cycle->log, 0,
                   "tambex connection state: %uz bytes",
                   tambex_server_conn_memory(tc->conn)
                   + sizeof(ngx_http_tambex_conn_t)
                   + sizeof(ngx_pool_cleanup_t));

    tambex_server_conn_free(tc->conn);
}


static void
ngx_http_tambex_cleanup_policy(void *data)
{
    tambex_server_policy_free(data);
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
ngx_http_tambex_check_max_dictionary(ngx_conf_t *cf, void *post, void *data)
{
    size_t  *sp = data;

    if (*sp == 0 || *sp > NGX_HTTP_TAMBEX_MAX_DICTIONARY_MAX) {
        return "must be between 1 and 1m: "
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

    ngx_str_t           *names;
    ngx_uint_t           i;
    ngx_pool_cleanup_t  *cln;

    ngx_conf_merge_value(conf->enable, prev->enable, 0);
    ngx_conf_merge_size_value(conf->max_dictionary, prev->max_dictionary,
                              NGX_HTTP_TAMBEX_MAX_DICTIONARY);

    if (conf->never_id == NULL) {
        conf->never_id = prev->never_id;
    }

    if (!conf->enable) {
        return NGX_CONF_OK;
    }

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

    tambex_server_policy_max_dictionary(conf->policy, conf->max_dictionary);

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

    cmcf = ngx_http_conf_get_module_main_conf(cf, ngx_http_core_module);

    h = ngx_array_push(&cmcf->phases[NGX_HTTP_POST_READ_PHASE].handlers);
    if (h == NULL) {
        return NGX_ERROR;
    }

    *h = ngx_http_tambex_post_read_handler;

    ngx_http_next_header_filter = ngx_http_top_header_filter;
    ngx_http_top_header_filter = ngx_http_tambex_header_filter;

    return NGX_OK;
}

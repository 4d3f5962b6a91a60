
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
 */


#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include "tambex_server/tambex_server.h"


#define NGX_HTTP_TAMBEX_MAX_DICTIONARY      16384
#define NGX_HTTP_TAMBEX_MAX_DICTIONARY_MAX  65536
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


/* protocol headers a request carries, from has_protocol_headers() */
#define NGX_HTTP_TAMBEX_ANY      0x01
#define NGX_HTTP_TAMBEX_ENTRIES  0x02
#define NGX_HTTP_TAMBEX_OFFERS   0x04


/*
 * The server block configuration of Debian's ngx_http_header_count_module
 * (its max_headers directive, 1000 by default, which nginx applies to the
 * header lines it reads), as Debian's nginx defines it. Other builds of
 * nginx do not have the module, and have no such limit.
 */
typedef struct {
    ngx_uint_t               max_headers;
} ngx_http_tambex_header_count_conf_t;


typedef struct {
    ngx_flag_t               enable;
    ngx_array_t             *never_id;        /* of ngx_str_t */
    size_t                   max_dictionary;
    ngx_array_t             *shared_from;     /* of ngx_cidr_t */
    tambex_server_policy    *policy;
} ngx_http_tambex_srv_conf_t;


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

    unsigned                     rejected:1;
    unsigned                     answered:1;
} ngx_http_tambex_conn_t;


static ngx_int_t ngx_http_tambex_post_read_handler(ngx_http_request_t *r);
static ngx_int_t ngx_http_tambex_decode(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc);
static ngx_int_t ngx_http_tambex_rebuild(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, ngx_table_elt_t **olds, ngx_uint_t n,
    size_t entries_bytes);
static ngx_int_t ngx_http_tambex_parse_expanded(ngx_http_request_t *r,
    ngx_http_core_srv_conf_t *cscf, tambex_server_header *hdr,
    ngx_table_elt_t *h);
static ngx_int_t ngx_http_tambex_refile(ngx_http_request_t *r,
    u_char *expanded);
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
static ngx_uint_t ngx_http_tambex_protocol_headers(ngx_list_t *headers);
static void ngx_http_tambex_strip_protocol_headers(ngx_list_t *headers);
static ngx_uint_t ngx_http_tambex_is_shared(ngx_http_request_t *r,
    ngx_http_tambex_srv_conf_t *tscf);
static ngx_http_tambex_conn_t *ngx_http_tambex_find_conn(ngx_connection_t *c);
static ngx_http_tambex_conn_t *ngx_http_tambex_request_state(
    ngx_http_request_t *r);
static ngx_http_tambex_conn_t *ngx_http_tambex_create_conn(
    ngx_connection_t *c);
static ngx_int_t ngx_http_tambex_start(ngx_http_tambex_conn_t *tc,
    ngx_connection_t *c, ngx_http_tambex_srv_conf_t *tscf);
static ngx_int_t ngx_http_tambex_drop(ngx_http_tambex_conn_t *tc,
    ngx_connection_t *c, ngx_http_tambex_srv_conf_t *tscf);
static void ngx_http_tambex_cleanup_conn(void *data);
static void ngx_http_tambex_cleanup_policy(void *data);
static ngx_uint_t ngx_http_tambex_is_token(ngx_str_t *name);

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

      ngx_null_command
};


static ngx_http_module_t  ngx_http_tambex_module_ctx = {
    ngx_http_tambex_add_variables,         /* preconfiguration */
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


static ngx_str_t  ngx_http_tambex_entries_name = ngx_string("x-TAMbex-Entries");
static ngx_str_t  ngx_http_tambex_offer_name = ngx_string("x-TAMbex");


static ngx_http_output_header_filter_pt  ngx_http_next_header_filter;

/* the entries of nginx's ngx_http_headers_in[] */
static ngx_uint_t     ngx_http_tambex_headers_in_n;

/* Debian's ngx_http_header_count_module, when this nginx has it */
static ngx_module_t  *ngx_http_tambex_header_count_module;


static ngx_int_t
ngx_http_tambex_post_read_handler(ngx_http_request_t *r)
{
    ngx_uint_t                   protocol, shared;
    ngx_connection_t            *c;
    ngx_http_tambex_conn_t      *tc;
    ngx_http_tambex_srv_conf_t  *tscf;

    /* the protocol runs on HTTP/1.x connections, one request at a time */

    if (r != r->main || r->http_version >= NGX_HTTP_VERSION_20) {
        return NGX_DECLINED;
    }

    c = r->connection;
    tscf = ngx_http_get_module_srv_conf(r, ngx_http_tambex_module);
    tc = ngx_http_tambex_find_conn(c);

    protocol = ngx_http_tambex_protocol_headers(&r->headers_in.headers);

    if (tc == NULL && (!tscf->enable || !protocol)) {
        return NGX_DECLINED;
    }

    shared = ngx_http_tambex_is_shared(r, tscf);

    if (tc == NULL) {
        tc = ngx_http_tambex_create_conn(c);
        if (tc == NULL) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }

        if ((shared ? ngx_http_tambex_drop(tc, c, tscf)
                    : ngx_http_tambex_start(tc, c, tscf))
            != NGX_OK)
        {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }

        return ngx_http_tambex_decode(r, tc);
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
            if (ngx_http_tambex_drop(tc, c, tscf) != NGX_OK) {
                return NGX_HTTP_INTERNAL_SERVER_ERROR;
            }

            ngx_http_tambex_begin(r, tc, NGX_HTTP_TAMBEX_REJECTED);

            return ngx_http_tambex_reject(r, tc,
                                          shared ? "shared connection"
                                                 : "another server block");
        }

        if ((protocol & NGX_HTTP_TAMBEX_OFFERS) && tscf->enable && !shared) {
            if (ngx_http_tambex_start(tc, c, tscf) != NGX_OK) {
                return NGX_HTTP_INTERNAL_SERVER_ERROR;
            }

        } else if (ngx_http_tambex_drop(tc, c, tscf) != NGX_OK) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }
    }

    return ngx_http_tambex_decode(r, tc);
}


static ngx_int_t
ngx_http_tambex_decode(ngx_http_request_t *r, ngx_http_tambex_conn_t *tc)
{
    size_t                 entries_bytes;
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
    entries_bytes = 0;

    for (part = &r->headers_in.headers.part; part; part = part->next) {
        header = part->elts;

        for (i = 0; i < part->nelts; i++) {
            olds[n] = &header[i];
            in[n].name = (const char *) header[i].key.data;
            in[n].name_len = header[i].key.len;
            in[n].value = (const char *) header[i].value.data;
            in[n].value_len = header[i].value.len;
            n++;

            if (header[i].key.len == ngx_http_tambex_entries_name.len
                && ngx_strncasecmp(header[i].key.data,
                                   ngx_http_tambex_entries_name.data,
                                   header[i].key.len)
                   == 0)
            {
                entries_bytes += header[i].key.len + header[i].value.len
                                 + sizeof(": " CRLF) - 1;
            }
        }
    }

    result = tambex_server_decode(tc->conn, in, n);

    ngx_log_debug1(NGX_LOG_DEBUG_HTTP, r->connection->log, 0,
                   "tambex decode: %d", (int) result);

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

    return ngx_http_tambex_rebuild(r, tc, olds, n, entries_bytes);
}


/*
 * Replaces nginx's request header list by the library's decoded headers in
 * their order: each passed-through header keeps its table element (moved
 * into the new list), each expanded one's name is parsed as nginx parses a
 * line it reads. The expanded head must fit the block's header buffers and
 * Debian's max_headers, as the request in full would have had to. Then every header is filed again
 * through nginx's handlers, in one pass over the list.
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
    ngx_list_t                 headers;
    ngx_table_elt_t           *h;
    tambex_server_header       hdr;
    ngx_http_core_srv_conf_t  *cscf;

    ngx_http_tambex_header_count_conf_t  *hccf;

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

    /* which entries of the new list were expanded */
    expanded_at = ngx_pcalloc(r->pool, count ? count : 1);
    if (expanded_at == NULL) {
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

        rc = ngx_http_tambex_parse_expanded(r, cscf, &hdr, h);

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
    }

    if (head > head_max) {
        return ngx_http_tambex_refuse(r, tc, "expanded head too large");
    }

    if (ngx_http_tambex_header_count_module) {
        hccf = r->srv_conf[ngx_http_tambex_header_count_module->ctx_index];

        if (headers.part.nelts > hccf->max_headers) {
            return ngx_http_tambex_refuse(r, tc,
                                          "expanded head has too many lines");
        }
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

    return ngx_http_tambex_refile(r, expanded_at);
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
 * stays linear in the number of headers. NGX_DONE when a handler has
 * finalized the request.
 */

static ngx_int_t
ngx_http_tambex_refile(ngx_http_request_t *r, u_char *expanded)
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
            hh = ngx_hash_find(&cmcf->headers_in_hash, h[i].hash,
                               h[i].lowcase_key, h[i].key.len);
            if (hh == NULL) {
                continue;
            }

            index = hh - ngx_http_headers_in;

            if (expanded[k]) {
                if (hh->handler(r, &h[i], hh->offset) != NGX_OK) {
                    return NGX_DONE;
                }

#if (NGX_HTTP_TAMBEX_HEADER_CHAINS)
                /* the handler has put the header last in its chain */
                tails[index] = &h[i].next;
#endif
                continue;
            }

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

    if (ngx_http_tambex_drop(tc, r->connection, tscf) != NGX_OK) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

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

    ngx_log_error(NGX_LOG_INFO, r->connection->log, 0,
                  "tambex: rejected a compressed request (%V), "
                  "the client will send it again in full", &tc->reason);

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

    if (ngx_http_tambex_request_state(r) == NULL || tc->answered) {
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

#if (NGX_HTTP_TAMBEX_HEADER_CHAINS)
    h->next = NULL;
#endif

    return NGX_OK;
}


/* The protocol headers a request carries, as NGX_HTTP_TAMBEX_* bits. */

static ngx_uint_t
ngx_http_tambex_protocol_headers(ngx_list_t *headers)
{
    ngx_uint_t        i, found;
    ngx_list_part_t  *part;
    ngx_table_elt_t  *h;

    found = 0;

    for (part = &headers->part; part; part = part->next) {
        h = part->elts;

        for (i = 0; i < part->nelts; i++) {
            if (!tambex_server_is_protocol_header((const char *) h[i].key.data,
                                                  h[i].key.len))
            {
                continue;
            }

            found |= NGX_HTTP_TAMBEX_ANY;

            if (h[i].key.len == ngx_http_tambex_entries_name.len
                && ngx_strncasecmp(h[i].key.data,
                                   ngx_http_tambex_entries_name.data,
                                   h[i].key.len)
                   == 0)
            {
                found |= NGX_HTTP_TAMBEX_ENTRIES;

            } else if (h[i].key.len == ngx_http_tambex_offer_name.len
                       && ngx_strncasecmp(h[i].key.data,
                                          ngx_http_tambex_offer_name.data,
                                          h[i].key.len)
                          == 0)
            {
                found |= NGX_HTTP_TAMBEX_OFFERS;
            }
        }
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

    cln->handler = ngx_http_tambex_cleanup_conn;

    return tc;
}


/* A fresh state under the server block `tscf`, replacing any old one. */

static ngx_int_t
ngx_http_tambex_start(ngx_http_tambex_conn_t *tc, ngx_connection_t *c,
    ngx_http_tambex_srv_conf_t *tscf)
{
    if (tc->conn) {
        tambex_server_conn_free(tc->conn);
    }

    tc->conn = tambex_server_conn_new(tscf->policy, c->number);
    tc->owner = tscf;

    return tc->conn ? NGX_OK : NGX_ERROR;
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
    tc->owner = NULL;

    return NGX_OK;
}


static void
ngx_http_tambex_cleanup_conn(void *data)
{
    ngx_http_tambex_conn_t  *tc = data;

    if (tc->conn == NULL) {
        return;
    }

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
        if (tc) {
            text = tc->reason;

        } else {
            ngx_str_null(&text);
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
    ngx_uint_t                  i;
    ngx_http_handler_pt        *h;
    ngx_http_core_main_conf_t  *cmcf;

    for (ngx_http_tambex_headers_in_n = 0;
         ngx_http_headers_in[ngx_http_tambex_headers_in_n].name.len;
         ngx_http_tambex_headers_in_n++)
    {
        /* void */
    }

    ngx_http_tambex_header_count_module = NULL;

    for (i = 0; cf->cycle->modules[i]; i++) {
        if (ngx_strcmp(cf->cycle->modules[i]->name,
                       "ngx_http_header_count_module")
            == 0)
        {
            ngx_http_tambex_header_count_module = cf->cycle->modules[i];
            break;
        }
    }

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

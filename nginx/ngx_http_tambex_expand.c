/*
 * The rebuilt header list of a decoded request: each expanded header is
 * parsed as nginx parses a header line it reads, under the server block's
 * settings (through the connection's cache of names nginx's parser has
 * accepted, whose memory ngx_http_tambex_conn.c keeps), the expanded head
 * is held to the block's header buffers and max_headers, and every header
 * is filed again through nginx's own handlers, so that variables, logging,
 * proxy_pass and nginx's checks (such as one value only for Authorization)
 * all see the request as if it had come in full. The per-header work is
 * kept in this one file so that the compiler can inline it into the loop
 * over the headers.
 */


#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include "ngx_http_tambex.h"


static ngx_int_t ngx_http_tambex_file_expanded(ngx_http_request_t *r,
    ngx_http_tambex_conn_t *tc, ngx_http_core_srv_conf_t *cscf,
    tambex_server_header *hdr, ngx_table_elt_t *h, ngx_http_header_t **hh);
static ngx_http_tambex_name_t *ngx_http_tambex_name_slot(
    ngx_http_tambex_conn_t *tc, ngx_http_core_srv_conf_t *cscf,
    tambex_server_header *hdr, ngx_uint_t *kept);
static void ngx_http_tambex_keep_name(ngx_http_tambex_conn_t *tc,
    ngx_http_tambex_name_t *slot, ngx_table_elt_t *h, ngx_http_header_t *hh);
static ngx_int_t ngx_http_tambex_parse_expanded(ngx_http_request_t *r,
    ngx_http_core_srv_conf_t *cscf, tambex_server_header *hdr,
    ngx_table_elt_t *h);
#if !(NGX_HTTP_TAMBEX_HEADER_CHAINS)
static ngx_uint_t ngx_http_tambex_is_array(ngx_uint_t offset);
#endif


/*
 * What an expanded header of a name nginx has no handler for is filed as:
 * a marker, compared by address and never written.
 */
static ngx_http_header_t  ngx_http_tambex_unknown_header;

/*
 * The entries of nginx's ngx_http_headers_in[], counted once at
 * configuration (ngx_http_tambex_expand_init()) and only read afterwards;
 * the table is nginx's own, the same for the life of the process.
 */
static ngx_uint_t  ngx_http_tambex_headers_in_n;


void
ngx_http_tambex_expand_init(void)
{
    for (ngx_http_tambex_headers_in_n = 0;
         ngx_http_headers_in[ngx_http_tambex_headers_in_n].name.len;
         ngx_http_tambex_headers_in_n++)
    {
        /* void */
    }
}


/*
 * Replaces nginx's request header list by the library's decoded headers in
 * their order: each passed-through header keeps its table element (moved
 * into the new list), each expanded one's name is parsed as nginx parses a
 * line it reads. The expanded head must fit the block's header buffers and
 * max_headers, as the request in full would have had to. Then every header
 * is filed again through nginx's handlers, in one pass over the list.
 */

ngx_int_t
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

ngx_int_t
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

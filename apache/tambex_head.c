/*
 * The head of a request as the client sent it. httpd merges repeated
 * header lines into one before any module's hook runs, and the protocol
 * must see each line as it came: an input filter, among the protocol's
 * filters of a request read from a client, keeps the bytes httpd reads for
 * the request line and the headers, and the request side splits them into
 * lines as httpd reads them.
 */

#include "httpd.h"
#include "http_config.h"
#include "util_filter.h"

#include "apr_strings.h"

#include "mod_tambex.h"

static void tambex_head_append(request_rec *r, tambex_head *h,
                               const char *data, apr_size_t len)
{
    if (h->len + len > h->cap) {
        apr_size_t cap = h->cap ? 2 * h->cap : 1024;
        char *bytes;

        while (cap < h->len + len) {
            cap *= 2;
        }
        bytes = tambex_buffer(r->pool, cap);
        if (h->len) {
            memcpy(bytes, h->bytes, h->len);
        }
        h->bytes = bytes;
        h->cap = cap;
    }
    memcpy(h->bytes + h->len, data, len);
    h->len += len;

    /* each line ended: empty (nothing or CR before its LF) or not */
    while (!h->done) {
        char *lf = memchr(h->bytes + h->line_start, '\n',
                          h->len - h->line_start);
        apr_size_t line;

        if (lf == NULL) {
            break;
        }
        line = (apr_size_t) (lf - h->bytes) - h->line_start;
        if (line == 0 || (line == 1 && lf[-1] == '\r')) {
            h->done = h->started;
        }
        else {
            h->started = 1;
        }
        h->line_start = (apr_size_t) (lf - h->bytes) + 1;
    }
}

/* Keeps the lines httpd reads for the request line and the headers. */
apr_status_t tambex_in_filter(ap_filter_t *f, apr_bucket_brigade *bb,
                              ap_input_mode_t mode, apr_read_type_e block,
                              apr_off_t readbytes)
{
    tambex_head *h = f->ctx;
    apr_status_t rv;
    apr_bucket *e;

    rv = ap_get_brigade(f->next, bb, mode, block, readbytes);
    if (rv != APR_SUCCESS || mode != AP_MODE_GETLINE || h->done) {
        return rv;
    }

    for (e = APR_BRIGADE_FIRST(bb); e != APR_BRIGADE_SENTINEL(bb);
         e = APR_BUCKET_NEXT(e)) {
        const char *data;
        apr_size_t len;

        if (APR_BUCKET_IS_METADATA(e)) {
            continue;
        }
        rv = apr_bucket_read(e, &data, &len, APR_BLOCK_READ);
        if (rv != APR_SUCCESS) {
            return rv;
        }
        tambex_head_append(f->r, h, data, len);
    }
    return APR_SUCCESS;
}

static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/*
 * Splits the kept head into its header lines, as httpd reads them: leading
 * empty lines and the request line skipped, the name up to the colon, the
 * value trimmed of blanks, a continuation line (obs-fold, which only
 * "HttpProtocolOptions Unsafe" lets through) joined to the line before
 * with a space. Names and values are NUL-terminated in place. Returns 0,
 * or -1 for a head that is not whole.
 */
int tambex_split_head(request_rec *r, tambex_head *h, tambex_lines *lines)
{
    char *p = h->bytes, *end = h->bytes + h->len;
    int seen_request_line = 0;
    apr_size_t n = 0, cap = 16;

    lines->in = apr_palloc(r->pool, cap * sizeof(tambex_server_header));

    while (p < end) {
        char *eol = memchr(p, '\n', end - p), *line_end, *colon, *v;

        if (eol == NULL) {
            return -1;
        }
        line_end = eol;
        if (line_end > p && line_end[-1] == '\r') {
            line_end--;
        }
        if (line_end == p) {
            if (seen_request_line) {
                lines->n = n;
                return 0;
            }
            p = eol + 1;
            continue;
        }
        if (!seen_request_line) {
            seen_request_line = 1;
            p = eol + 1;
            continue;
        }

        if (is_blank(*p) && n > 0) {
            tambex_server_header *last = &lines->in[n - 1];
            char *joined;

            while (p < line_end && is_blank(*p)) {
                p++;
            }
            while (line_end > p && is_blank(line_end[-1])) {
                line_end--;
            }
            joined = tambex_buffer(r->pool,
                                   last->value_len + 1 + (line_end - p) + 1);
            memcpy(joined, last->value, last->value_len);
            joined[last->value_len] = ' ';
            memcpy(joined + last->value_len + 1, p, line_end - p);
            last->value_len += 1 + (line_end - p);
            joined[last->value_len] = '\0';
            last->value = joined;
            p = eol + 1;
            continue;
        }

        colon = memchr(p, ':', line_end - p);
        if (colon == NULL) {
            return -1;
        }
        if (n == cap) {
            tambex_server_header *grown;

            cap *= 2;
            grown = apr_palloc(r->pool, cap * sizeof(tambex_server_header));
            memcpy(grown, lines->in, n * sizeof(tambex_server_header));
            lines->in = grown;
        }

        v = colon + 1;
        while (v < line_end && is_blank(*v)) {
            v++;
        }
        while (line_end > v && is_blank(line_end[-1])) {
            line_end--;
        }
        lines->in[n].name = p;
        lines->in[n].name_len = colon - p;
        lines->in[n].value = v;
        lines->in[n].value_len = line_end - v;
        *colon = '\0';
        *line_end = '\0';
        n++;
        p = eol + 1;
    }
    return -1;
}

/* The protocol headers among `n` lines, as TAMBEX_* bits; the bytes of the
 * entries lines as they came (name, value, ": " and CRLF) in *entries. */
int tambex_protocol_lines(const tambex_server_header *in, apr_size_t n,
                          apr_size_t *entries)
{
    apr_size_t i;
    int found = 0;

    *entries = 0;
    for (i = 0; i < n; i++) {
        switch (tambex_server_classify_name(in[i].name, in[i].name_len)) {
        case TAMBEX_SERVER_NAME_NONE:
            continue;
        case TAMBEX_SERVER_NAME_ENTRIES:
            found |= TAMBEX_ENTRIES;
            *entries += in[i].name_len + in[i].value_len + 4;
            break;
        case TAMBEX_SERVER_NAME_OFFER:
            found |= TAMBEX_OFFERS;
            break;
        default:
            break;
        }
        found |= TAMBEX_ANY;
    }
    return found;
}

int tambex_table_has_protocol(apr_table_t *t)
{
    const apr_array_header_t *arr = apr_table_elts(t);
    const apr_table_entry_t *elts = (const apr_table_entry_t *) arr->elts;
    int i;

    for (i = 0; i < arr->nelts; i++) {
        if (elts[i].key
            && tambex_server_is_protocol_header(elts[i].key,
                                                strlen(elts[i].key))) {
            return 1;
        }
    }
    return 0;
}

/* Removes the protocol's headers from `t`. */
void tambex_strip_table(request_rec *r, apr_table_t *t)
{
    const apr_array_header_t *arr = apr_table_elts(t);
    const apr_table_entry_t *elts = (const apr_table_entry_t *) arr->elts;
    const char *names[8];
    int i, n = 0;

    for (i = 0; i < arr->nelts && n < 8; i++) {
        if (elts[i].key
            && tambex_server_is_protocol_header(elts[i].key,
                                                strlen(elts[i].key))) {
            names[n++] = apr_pstrdup(r->pool, elts[i].key);
        }
    }
    for (i = 0; i < n; i++) {
        apr_table_unset(t, names[i]);
    }
    if (n == 8) {
        tambex_strip_table(r, t);
    }
}



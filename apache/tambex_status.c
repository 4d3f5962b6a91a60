/*
 * The reasons a request is rejected for, their log levels, and the status
 * page's Prometheus text: the same names, levels and metrics as the nginx
 * module's, so that one dashboard and one alert serve both servers.
 */

#include "httpd.h"
#include "http_log.h"
#include "http_protocol.h"
#include "apr_strings.h"

#include "tambex_server/tambex_server.h"

#include "mod_tambex.h"

typedef struct {
    const char *text;
    int level;
    /* given by the server library, else by the module itself */
    int library;
} tambex_reason_t;

/* Every reason a request is rejected for; docs/apache.md lists the same,
 * and httpd refuses to start when the library gives one this table
 * lacks. */
static const tambex_reason_t tambex_reasons[TAMBEX_REASONS] = {
    /* the usual: no state to expand with, as after a restart or a closed
     * keep-alive connection */
    { "entries without state", APLOG_INFO, 1 },
    /* the request in full meets the same limit, which httpd itself logs
     * at info */
    { "expanded line too long", APLOG_INFO, 0 },
    { "expanded head too large", APLOG_INFO, 0 },
    { "expanded head has too many lines", APLOG_INFO, 0 },
    /* a client that does not speak the protocol as it is spoken */
    { "entries beside a stop", APLOG_WARNING, 1 },
    { "two entries headers", APLOG_WARNING, 1 },
    { "malformed entries", APLOG_WARNING, 1 },
    { "unknown dictionary id", APLOG_WARNING, 1 },
    { "unknown id", APLOG_WARNING, 1 },
    { "too many ids", APLOG_WARNING, 1 },
    { "expansion too large", APLOG_WARNING, 1 },
    { "name sent in full and as id", APLOG_WARNING, 1 },
    { "expanded line invalid", APLOG_WARNING, 0 },
    /* a hop that carries several clients on one connection */
    { "through a proxy", APLOG_WARNING, 1 },
    { "shared connection", APLOG_WARNING, 0 },
    { "another server block", APLOG_WARNING, 0 },
    /* this server: a connection state that cannot be made (out of
     * memory), a limit that cannot be read */
    { "no state", APLOG_WARNING, 0 },
    { "max_headers unreadable", APLOG_WARNING, 0 },
    /* not a rejection: the budget of the process's states is full */
    { TAMBEX_REASON_BUDGET, APLOG_INFO, 0 }
};

/* a warn line per reason and process at most this often, in seconds */
#define TAMBEX_WARN_EVERY 60

/*
 * Per process, for each reason: the second of the last warn line and the
 * rejections logged at info since. Threads race on them only to log one
 * line more or less at warn.
 */
static volatile apr_uint32_t tambex_warned[TAMBEX_REASONS];
static volatile apr_uint32_t tambex_quiet[TAMBEX_REASONS];

int tambex_reason_row(const char *reason)
{
    int i;

    for (i = 0; i < TAMBEX_REASONS; i++) {
        if (strcmp(tambex_reasons[i].text, reason) == 0) {
            return i;
        }
    }
    return -1;
}

int tambex_reason_level(const char *reason)
{
    int row = tambex_reason_row(reason);

    return row >= 0 ? tambex_reasons[row].level : APLOG_WARNING;
}

int tambex_reason_may_warn(const char *reason, apr_time_t now,
                           apr_uint32_t *quiet)
{
    int row = tambex_reason_row(reason);
    apr_uint32_t last;

    *quiet = 0;
    if (row < 0) {
        return 1;
    }
    last = apr_atomic_read32(&tambex_warned[row]);
    if (last && (apr_uint32_t) now - last < TAMBEX_WARN_EVERY) {
        apr_atomic_inc32(&tambex_quiet[row]);
        return 0;
    }
    if (apr_atomic_cas32(&tambex_warned[row], (apr_uint32_t) now, last)
        != last) {
        /* another thread logs this minute's line */
        apr_atomic_inc32(&tambex_quiet[row]);
        return 0;
    }
    *quiet = apr_atomic_xchg32(&tambex_quiet[row], 0);
    return 1;
}

const char *tambex_unknown_library_reason(void)
{
    const char *text;
    size_t i;

    for (i = 0; (text = tambex_server_reject_reason_at(i)) != NULL; i++) {
        int row = tambex_reason_row(text);

        if (row < 0 || !tambex_reasons[row].library) {
            return text;
        }
    }
    return NULL;
}

typedef struct {
    const char *name;
    const char *labels;
    const char *type;
    const char *help;
} tambex_metric_t;

static const tambex_metric_t tambex_metrics[TAMBEX_N_REJECTED] = {
    { "tambex_connections_total", NULL, "counter",
      "Client connections that offered the protocol." },
    { "tambex_offers_answered_total", NULL, "counter",
      "Offers answered with a dictionary." },
    { "tambex_compressed_requests_total", NULL, "counter",
      "Compressed requests expanded and passed on." },
    { "tambex_expanded_ids_total", NULL, "counter",
      "Ids that compressed requests listed and were expanded." },
    { "tambex_expanded_header_bytes_total", NULL, "counter",
      "Bytes of the request header lines expanded from ids." },
    { "tambex_entries_header_bytes_total", NULL, "counter",
      "Bytes of the entries header lines they came in; "
      "request header bytes saved = expanded - entries." },
    { "tambex_answer_header_bytes_total", NULL, "counter",
      "Bytes of the protocol header lines added to responses." },
    { "tambex_stops_total", "by=\"client\"", "counter",
      "Stops of the protocol on a connection, by the client or "
      "by the module (a pipelined request)." },
    { "tambex_stops_total", "by=\"server\"", "counter", NULL },
    { "tambex_connections_with_state", NULL, "gauge",
      "Client connections with protocol state now, stopped "
      "ones included." }
};

void tambex_status_text(request_rec *r, const apr_uint64_t *values)
{
    int i;

    for (i = 0; i < TAMBEX_N_REJECTED; i++) {
        const tambex_metric_t *m = &tambex_metrics[i];

        if (m->help) {
            ap_rprintf(r, "# HELP %s %s\n# TYPE %s %s\n",
                       m->name, m->help, m->name, m->type);
        }
        /* the gauge is a difference of counts, which a moment's race
         * between children may show below zero */
        if (m->labels) {
            ap_rprintf(r, "%s{%s} %" APR_UINT64_T_FMT "\n", m->name,
                       m->labels, values[i]);
        }
        else if (i == TAMBEX_N_STATES) {
            ap_rprintf(r, "%s %" APR_INT64_T_FMT "\n", m->name,
                       (apr_int64_t) values[i]);
        }
        else {
            ap_rprintf(r, "%s %" APR_UINT64_T_FMT "\n", m->name, values[i]);
        }
    }

    ap_rputs("# HELP tambex_rejected_requests_total Compressed requests "
             "answered 400 with the stop, by reason.\n"
             "# TYPE tambex_rejected_requests_total counter\n", r);
    for (i = 0; i < TAMBEX_REASONS; i++) {
        ap_rprintf(r, "tambex_rejected_requests_total{reason=\"%s\"} %"
                   APR_UINT64_T_FMT "\n", tambex_reasons[i].text,
                   values[TAMBEX_N_REJECTED + i]);
    }
}

/*
 * mod_tambex's operator's view: the rejection reasons with their log
 * levels and the rate limit of their warn lines, the counters the status
 * handler shows and their Prometheus text. Kept apart from the module's
 * hooks so that the rules every server shares stay in one place.
 */

#ifndef MOD_TAMBEX_H
#define MOD_TAMBEX_H

#include "httpd.h"
#include "apr_atomic.h"

/* mod_tambex's own message numbers, in the form of httpd's APLOGNO */
#define TAMBEX_LOGNO(n) "TAMBEX" #n ": "

/* an offer answered without a dictionary, or an answer sent without its
 * new ids, because the child's states hold TambexChildMemory */
#define TAMBEX_REASON_BUDGET "worker memory"

/* The counters, in the order the status page shows them; one per
 * rejection reason follows TAMBEX_N_REJECTED. */
typedef enum {
    TAMBEX_N_CONNECTIONS = 0,
    TAMBEX_N_OFFERS,
    TAMBEX_N_COMPRESSED,
    TAMBEX_N_IDS,
    TAMBEX_N_EXPANDED_BYTES,
    TAMBEX_N_ENTRIES_BYTES,
    TAMBEX_N_ANSWER_BYTES,
    TAMBEX_N_CLIENT_STOPS,
    TAMBEX_N_SERVER_STOPS,
    TAMBEX_N_STATES,
    TAMBEX_N_REJECTED
} tambex_counter_e;

#define TAMBEX_REASONS     19
#define TAMBEX_N_COUNTERS  (TAMBEX_N_REJECTED + TAMBEX_REASONS)

/* The row of `reason` in the reasons' table, or -1. */
int tambex_reason_row(const char *reason);

/* APLOG_INFO when nobody need act, APLOG_WARNING when the reason shows a
 * misbehaving client or a misdeployment (also for an unknown reason). */
int tambex_reason_level(const char *reason);

/* Whether a warn line for `reason` may be logged at second `now`: one a
 * minute per reason and process, the others logged at info. When it may,
 * *quiet is how many were logged at info since the last one. */
int tambex_reason_may_warn(const char *reason, apr_time_t now,
                           apr_uint32_t *quiet);

/* A reason the server library gives that the table lacks, or NULL. */
const char *tambex_unknown_library_reason(void);

/* Writes the status page for `values` (TAMBEX_N_COUNTERS of them) to r. */
void tambex_status_text(request_rec *r, const apr_uint64_t *values);

#endif /* MOD_TAMBEX_H */

/*
 * What the module did, summed over all workers: the library's counters,
 * kept in a shared memory zone that outlives a reload, a slot for each
 * worker process; the log line of each refusal at its reason's level; and
 * tambex_status, which shows the sum to scrapers.
 *
 * A worker takes a slot when it starts and gives it back when it exits.
 * One that dies leaves its slot owned by a process that is gone: the next
 * worker to start (the master starts one in its place at once) zeroes
 * that slot's gauge, the states it held being gone with it, and keeps its
 * counters, so that totals go on. The slots' owners are changed under the
 * zone's mutex; counting and summing need no lock (the library's values
 * are atomic).
 */


#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include "ngx_http_tambex.h"


/* Slots for the worker processes that can run at once, those of a
 * configuration being reloaded included; slot 0 is for everyone else
 * (the master, single-process mode, a worker that found no free slot),
 * counted into by several processes and never taken over. */
#define NGX_HTTP_TAMBEX_SLOTS  128

/* The most rows the library's table of reasons may have. */
#define NGX_HTTP_TAMBEX_REASONS_MOST  64


typedef struct {
    ngx_pid_t                owner[NGX_HTTP_TAMBEX_SLOTS];
    /* NGX_HTTP_TAMBEX_SLOTS slots of tambex_server_stats_values() each */
    tambex_server_stat       values[1];
} ngx_http_tambex_slots_t;


static ngx_int_t ngx_http_tambex_init_status_zone(ngx_shm_zone_t *shm_zone,
    void *data);
static ngx_int_t ngx_http_tambex_status_handler(ngx_http_request_t *r);
static tambex_server_stat *ngx_http_tambex_slot_values(
    ngx_http_tambex_slots_t *slots, ngx_uint_t i);
static ngx_uint_t ngx_http_tambex_is_gone(ngx_pid_t pid);


/* a name no other module or configuration is likely to give a zone */
static ngx_str_t  ngx_http_tambex_status_zone_name =
    ngx_string("ngx_http_tambex_module");

/*
 * This worker's slot in the status zone: taken in
 * ngx_http_tambex_init_process(), given back in
 * ngx_http_tambex_exit_process(); NULL before and in processes that do not
 * serve requests. Owned by the worker process, for its life.
 */
static tambex_server_stat  *ngx_http_tambex_slot;
static ngx_uint_t           ngx_http_tambex_slot_index;
static ngx_shm_zone_t      *ngx_http_tambex_slot_zone;

/*
 * When this worker process last logged each reason at warn, and how many
 * it logged at info since: the library's limiter, one record per reason,
 * zeroed with the process. Owned by the worker, for its life.
 */
static tambex_server_log_limit
    ngx_http_tambex_log_limits[NGX_HTTP_TAMBEX_REASONS_MOST];


/*
 * The shared zone of the counters, one for all server blocks and all
 * workers. nginx keeps a zone of the same name, size and module across a
 * reload, so the counters go on from where they were.
 */

ngx_int_t
ngx_http_tambex_status_zone(ngx_conf_t *cf, ngx_http_tambex_main_conf_t *tmcf)
{
    size_t           size;
    ngx_shm_zone_t  *zone;

    size = sizeof(ngx_http_tambex_slots_t)
           + NGX_HTTP_TAMBEX_SLOTS * tambex_server_stats_values()
             * sizeof(tambex_server_stat);
    size = ngx_align(size, ngx_pagesize) + 8 * ngx_pagesize;

    zone = ngx_shared_memory_add(cf, &ngx_http_tambex_status_zone_name, size,
                                 &ngx_http_tambex_module);
    if (zone == NULL) {
        return NGX_ERROR;
    }

    zone->init = ngx_http_tambex_init_status_zone;
    tmcf->status_zone = zone;

    return NGX_OK;
}


static ngx_int_t
ngx_http_tambex_init_status_zone(ngx_shm_zone_t *shm_zone, void *data)
{
    size_t            size;
    ngx_slab_pool_t  *shpool;

    if (data) {
        /* the zone of the configuration before a reload */
        shm_zone->data = data;
        return NGX_OK;
    }

    shpool = (ngx_slab_pool_t *) shm_zone->shm.addr;

    if (shm_zone->shm.exists) {
        shm_zone->data = shpool->data;
        return NGX_OK;
    }

    size = sizeof(ngx_http_tambex_slots_t)
           + NGX_HTTP_TAMBEX_SLOTS * tambex_server_stats_values()
             * sizeof(tambex_server_stat);

    shpool->data = ngx_slab_calloc(shpool, size);
    if (shpool->data == NULL) {
        return NGX_ERROR;
    }

    shm_zone->data = shpool->data;

    return NGX_OK;
}


static tambex_server_stat *
ngx_http_tambex_slot_values(ngx_http_tambex_slots_t *slots, ngx_uint_t i)
{
    return slots->values + i * tambex_server_stats_values();
}


/* Whether the process `pid` has exited. */

static ngx_uint_t
ngx_http_tambex_is_gone(ngx_pid_t pid)
{
    return kill(pid, 0) == -1 && ngx_errno == NGX_ESRCH;
}


/*
 * A worker takes a slot: first every slot whose owner is gone is freed,
 * its gauge zeroed; then the worker takes the first free one, or counts
 * into slot 0 when none is free.
 */

ngx_int_t
ngx_http_tambex_init_process(ngx_cycle_t *cycle)
{
    ngx_uint_t                    i;
    ngx_slab_pool_t              *shpool;
    ngx_http_tambex_slots_t      *slots;
    ngx_http_tambex_main_conf_t  *tmcf;

    tmcf = ngx_http_cycle_get_module_main_conf(cycle, ngx_http_tambex_module);
    if (tmcf == NULL || tmcf->status_zone == NULL
        || tmcf->status_zone->data == NULL)
    {
        return NGX_OK;
    }

    ngx_http_tambex_set_budget(tmcf->worker_memory);

    slots = tmcf->status_zone->data;
    shpool = (ngx_slab_pool_t *) tmcf->status_zone->shm.addr;

    ngx_shmtx_lock(&shpool->mutex);

    for (i = 1; i < NGX_HTTP_TAMBEX_SLOTS; i++) {
        if (slots->owner[i] && slots->owner[i] != ngx_pid
            && ngx_http_tambex_is_gone(slots->owner[i]))
        {
            tambex_server_stats_take(ngx_http_tambex_slot_values(slots, i));
            slots->owner[i] = 0;
        }
    }

    ngx_http_tambex_slot_index = 0;

    for (i = 1; i < NGX_HTTP_TAMBEX_SLOTS; i++) {
        if (slots->owner[i] == 0) {
            slots->owner[i] = ngx_pid;
            ngx_http_tambex_slot_index = i;
            break;
        }
    }

    ngx_shmtx_unlock(&shpool->mutex);

    ngx_http_tambex_slot = ngx_http_tambex_slot_values(
                               slots, ngx_http_tambex_slot_index);
    ngx_http_tambex_slot_zone = tmcf->status_zone;

    return NGX_OK;
}


/*
 * A worker that exits gives its slot back. Connections it still held are
 * closed with it, so its gauge is zeroed for the next owner.
 */

void
ngx_http_tambex_exit_process(ngx_cycle_t *cycle)
{
    ngx_slab_pool_t          *shpool;
    ngx_http_tambex_slots_t  *slots;

    if (ngx_http_tambex_slot == NULL || ngx_http_tambex_slot_index == 0) {
        ngx_http_tambex_slot = NULL;
        return;
    }

    slots = ngx_http_tambex_slot_zone->data;
    shpool = (ngx_slab_pool_t *) ngx_http_tambex_slot_zone->shm.addr;

    ngx_shmtx_lock(&shpool->mutex);

    if (slots->owner[ngx_http_tambex_slot_index] == ngx_pid) {
        tambex_server_stats_take(ngx_http_tambex_slot);
        slots->owner[ngx_http_tambex_slot_index] = 0;
    }

    ngx_shmtx_unlock(&shpool->mutex);

    ngx_http_tambex_slot = NULL;
}


/*
 * Every reason the module refuses a request for must be one of the
 * library's rows, and the table must fit this process's limiters.
 */

ngx_int_t
ngx_http_tambex_check_reasons(ngx_conf_t *cf)
{
    ngx_uint_t  i;

    static const char  *own[] = {
        "expanded line too long", "expanded head too large",
        "expanded head has too many lines", "expanded line invalid",
        "shared connection", "another server block", "no state",
        "max_headers unreadable", "worker memory"
    };

    if (tambex_server_reason_count() > NGX_HTTP_TAMBEX_REASONS_MOST) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "the server library has more rejection reasons "
                           "than ngx_http_tambex_module can log");
        return NGX_ERROR;
    }

    for (i = 0; i < sizeof(own) / sizeof(own[0]); i++) {
        if (tambex_server_reason_find(own[i], ngx_strlen(own[i])) < 0) {
            ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                               "the server library does not know the "
                               "rejection reason \"%s\": the module and the "
                               "library do not match", own[i]);
            return NGX_ERROR;
        }
    }

    return NGX_OK;
}


/* Adds `n` to one of this worker's counters. */

void
ngx_http_tambex_count(ngx_uint_t counter, ngx_int_t n)
{
    tambex_server_stats_add(ngx_http_tambex_slot, counter, (long long) n);
}


void
ngx_http_tambex_count_decoded(ngx_http_tambex_conn_t *tc,
    tambex_server_result result)
{
    if (result == TAMBEX_SERVER_OFFER && !tc->offered) {
        tc->offered = 1;
        ngx_http_tambex_count(TAMBEX_SERVER_STAT_CONNECTIONS, 1);

    } else if (result == TAMBEX_SERVER_CLIENT_STOP) {
        ngx_http_tambex_count(TAMBEX_SERVER_STAT_CLIENT_STOPS, 1);
    }
}


/* Counts a protocol header the module added to a response. */

void
ngx_http_tambex_count_answer(ngx_http_tambex_conn_t *tc,
    tambex_server_header *hdr)
{
    ngx_http_tambex_count(TAMBEX_SERVER_STAT_ANSWER_BYTES,
                          hdr->name_len + hdr->value_len
                          + sizeof(": " CRLF) - 1);

    if (tc->kind == NGX_HTTP_TAMBEX_OFFER
        && tambex_server_classify_name(hdr->name, hdr->name_len)
           == TAMBEX_SERVER_NAME_DICTIONARY)
    {
        ngx_http_tambex_count(TAMBEX_SERVER_STAT_OFFERS, 1);
    }
}


/*
 * Counts a refusal under its reason and logs it at the reason's level: a
 * reason at warn gets one warn line a minute in each worker, as nginx
 * keeps its own repeated alerts to one a minute; the others in that minute
 * go to info, and the next warn line says how many there were.
 */

void
ngx_http_tambex_refused(ngx_http_request_t *r, ngx_str_t *reason)
{
    long                          row;
    ngx_uint_t                    level;
    unsigned long                 quiet;
    const char                   *what, *then;
    const tambex_server_reason   *info;

    row = tambex_server_reason_find((const char *) reason->data, reason->len);

    if (row >= 0) {
        ngx_http_tambex_count(TAMBEX_SERVER_STAT_REJECTED + row, 1);
    }

    level = tambex_server_log_level_for(ngx_http_tambex_log_limits,
                                        row >= 0 ? (size_t) row
                                                 : (size_t) -1,
                                        (long long) ngx_time(), &quiet)
            == TAMBEX_SERVER_LOG_WARN ? NGX_LOG_WARN : NGX_LOG_INFO;

    info = row >= 0 ? tambex_server_reason_at((size_t) row) : NULL;

    if (info && !info->rejects) {
        what = "served a request without the protocol";
        then = "";

    } else {
        what = "rejected a compressed request";
        then = ", the client will send it again in full";
    }

    if (quiet) {
        ngx_log_error(level, r->connection->log, 0,
                      "tambex: %s (%V)%s; %ui more for this reason logged "
                      "at info since the last such line",
                      what, reason, then, (ngx_uint_t) quiet);
        return;
    }

    ngx_log_error(level, r->connection->log, 0, "tambex: %s (%V)%s",
                  what, reason, then);
}


/*
 * The counters of all workers in Prometheus' text exposition format, which
 * scrapers read as it is.
 */

static ngx_int_t
ngx_http_tambex_status_handler(ngx_http_request_t *r)
{
    size_t                        n, size;
    ngx_int_t                     rc;
    ngx_buf_t                    *b;
    ngx_uint_t                    i;
    ngx_chain_t                   out;
    tambex_server_stat           *total;
    ngx_http_tambex_slots_t      *slots;
    ngx_http_tambex_main_conf_t  *tmcf;

    if (!(r->method & (NGX_HTTP_GET|NGX_HTTP_HEAD))) {
        return NGX_HTTP_NOT_ALLOWED;
    }

    rc = ngx_http_discard_request_body(r);
    if (rc != NGX_OK) {
        return rc;
    }

    tmcf = ngx_http_get_module_main_conf(r, ngx_http_tambex_module);
    slots = tmcf->status_zone->data;

    n = tambex_server_stats_values();

    total = ngx_pcalloc(r->pool, n * sizeof(tambex_server_stat));
    if (total == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    for (i = 0; i < NGX_HTTP_TAMBEX_SLOTS; i++) {
        tambex_server_stats_sum(total, ngx_http_tambex_slot_values(slots, i));
    }

    size = tambex_server_stats_render_max();

    b = ngx_create_temp_buf(r->pool, size);
    if (b == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    b->last += tambex_server_stats_render(total, (char *) b->pos, size);

    if ((size_t) (b->last - b->pos) > size) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    b->last_buf = (r == r->main) ? 1 : 0;
    b->last_in_chain = 1;

    r->headers_out.status = NGX_HTTP_OK;
    r->headers_out.content_length_n = b->last - b->pos;
    ngx_str_set(&r->headers_out.content_type, "text/plain; version=0.0.4");
    r->headers_out.content_type_len = r->headers_out.content_type.len;
    r->headers_out.content_type_lowcase = NULL;

    rc = ngx_http_send_header(r);

    if (rc == NGX_ERROR || rc > NGX_OK || r->header_only) {
        return rc;
    }

    out.buf = b;
    out.next = NULL;

    return ngx_http_output_filter(r, &out);
}


char *
ngx_http_tambex_status(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_core_loc_conf_t  *clcf;

    clcf = ngx_http_conf_get_module_loc_conf(cf, ngx_http_core_module);
    clcf->handler = ngx_http_tambex_status_handler;

    return NGX_CONF_OK;
}

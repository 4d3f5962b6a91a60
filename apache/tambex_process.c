/*
 * What each httpd process keeps for all of its connections: the memory
 * budget of their states (TambexChildMemory), the log limiter of the
 * refusal reasons, and its slot of the counters.
 *
 * The counters live in shared memory made once per httpd parent, in its
 * process pool, so that a graceful restart (which clears the
 * configuration's pool) keeps them; the children inherit the mapping. It
 * holds one slot per child that may run at once, old generation and new
 * during a graceful restart, and one more that children share when none
 * is free. A child takes a slot that no live process owns (the owner's pid
 * is recorded beside it, taken with a compare-and-swap); a slot whose
 * owner died keeps its counters and loses its gauge, the library's
 * tambex_server_stats_take(). The status handler sums every slot.
 */

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "httpd.h"
#include "http_log.h"
#include "http_protocol.h"
#include "ap_mpm.h"

#include "apr_atomic.h"
#include "apr_shm.h"
#include "apr_thread_mutex.h"

#include "mod_tambex.h"

APLOG_USE_MODULE(tambex);

typedef struct {
    apr_size_t slots;            /* owned slots; one shared slot follows */
    apr_size_t values;           /* values in a slot */
} tambex_counters_head;

/*
 * Process-wide state, each process's own: the counters' mapping (set in
 * the parent's post_config, inherited by the children), this child's slot
 * in it, and, made in child_init, the lock that keeps the budget and the
 * limiter to one thread at a time (the library's thread rule for both).
 */
static tambex_counters_head *tambex_shm;
static tambex_server_stat *tambex_slot;
static apr_thread_mutex_t *tambex_lock;
static tambex_server_budget tambex_budget;
static tambex_server_log_limit *tambex_limits;

static volatile apr_uint32_t *tambex_owners(void)
{
    return (volatile apr_uint32_t *) (tambex_shm + 1);
}

static tambex_server_stat *tambex_slot_at(apr_size_t i)
{
    char *base = (char *) (tambex_owners() + tambex_shm->slots);

    base += (8 - ((apr_uintptr_t) base & 7)) & 7;
    return (tambex_server_stat *) base + i * tambex_shm->values;
}

static apr_size_t tambex_counters_size(apr_size_t slots, apr_size_t values)
{
    return sizeof(tambex_counters_head) + slots * sizeof(apr_uint32_t) + 8
           + (slots + 1) * values * sizeof(tambex_server_stat);
}

int tambex_map_counters(server_rec *s)
{
    static const char key[] = "mod_tambex counters";
    apr_pool_t *pool = s->process->pool;
    apr_shm_t *shm = NULL;
    apr_status_t rv;
    int daemons = 0, threads = 0;
    apr_size_t slots, values = tambex_server_stats_values(), size;

    apr_pool_userdata_get((void **) &shm, key, pool);
    if (shm == NULL) {
        ap_mpm_query(AP_MPMQ_HARD_LIMIT_DAEMONS, &daemons);
        ap_mpm_query(AP_MPMQ_MAX_THREADS, &threads);
        /* old and new generation at once during a graceful restart */
        slots = 2 * (apr_size_t) (daemons > 0 ? daemons : 1) + 1;
        size = tambex_counters_size(slots, values);
        rv = apr_shm_create(&shm, size, NULL, pool);
        if (rv != APR_SUCCESS) {
            ap_log_error(APLOG_MARK, APLOG_EMERG, rv, s, TAMBEX_LOGNO(00010)
                         "cannot make the shared memory of the counters "
                         "(%" APR_SIZE_T_FMT " bytes)", size);
            return HTTP_INTERNAL_SERVER_ERROR;
        }
        memset(apr_shm_baseaddr_get(shm), 0, size);
        tambex_shm = apr_shm_baseaddr_get(shm);
        tambex_shm->slots = slots;
        tambex_shm->values = values;
        apr_pool_userdata_set(shm, key, apr_pool_cleanup_null, pool);
    }
    tambex_shm = apr_shm_baseaddr_get(shm);
    /* the parent counts nothing; the children share the spare slot until
     * each takes its own */
    tambex_slot = tambex_slot_at(tambex_shm->slots);
    return OK;
}

static int tambex_is_dead(apr_uint32_t pid)
{
    return kill((pid_t) pid, 0) != 0 && errno == ESRCH;
}

/* This child's slot: a free one, or one whose owner died. */
static void tambex_take_slot(void)
{
    volatile apr_uint32_t *owners = tambex_owners();
    apr_uint32_t me = (apr_uint32_t) getpid();
    apr_size_t i;

    for (i = 0; i < tambex_shm->slots; i++) {
        apr_uint32_t owner = apr_atomic_read32(&owners[i]);

        if (owner == me) {
            tambex_slot = tambex_slot_at(i);
            return;
        }
        if ((owner == 0 || tambex_is_dead(owner))
            && apr_atomic_cas32(&owners[i], me, owner) == owner) {
            tambex_slot = tambex_slot_at(i);
            tambex_server_stats_take(tambex_slot);
            return;
        }
    }
}

static apr_status_t tambex_leave_slot(void *data)
{
    volatile apr_uint32_t *owners = tambex_owners();
    apr_size_t i = (apr_size_t) (tambex_slot - tambex_slot_at(0))
                   / tambex_shm->values;

    /* the connections' cleanups ran first (they hang off this pool's
     * children), so the slot's gauge is its own */
    if (i < tambex_shm->slots) {
        apr_atomic_cas32(&owners[i], 0, (apr_uint32_t) getpid());
    }
    return APR_SUCCESS;
}

void tambex_child_init(apr_pool_t *pchild, server_rec *s)
{
    apr_status_t rv;

    rv = apr_thread_mutex_create(&tambex_lock, APR_THREAD_MUTEX_DEFAULT,
                                 pchild);
    if (rv != APR_SUCCESS) {
        ap_log_error(APLOG_MARK, APLOG_CRIT, rv, s, TAMBEX_LOGNO(00011)
                     "cannot make the lock of the memory budget; offers are "
                     "answered without a dictionary");
        tambex_lock = NULL;
    }
    tambex_budget.limit = tambex_child_memory();
    tambex_budget.held = 0;
    tambex_limits = apr_pcalloc(pchild, tambex_server_reason_count()
                                        * sizeof(tambex_server_log_limit));
    if (tambex_shm) {
        tambex_take_slot();
        apr_pool_cleanup_register(pchild, NULL, tambex_leave_slot,
                                  apr_pool_cleanup_null);
    }
}

void tambex_count(size_t i, long long n)
{
    tambex_server_stats_add(tambex_slot, i, n);
}

int tambex_budget_admit(tambex_conn *tc, tambex_srv_conf *conf)
{
    int admitted;

    if (tambex_lock == NULL) {
        return 0;
    }
    apr_thread_mutex_lock(tambex_lock);
    /* the state's charge so far goes first: it no longer counts */
    tambex_server_budget_charge(&tambex_budget, &tc->charged, 0, 0);
    admitted = tambex_server_budget_admit(&tambex_budget, conf->reserve,
                                          &tc->charged);
    apr_thread_mutex_unlock(tambex_lock);
    tc->reserve = admitted ? conf->reserve : 0;
    return admitted;
}

void tambex_budget_charge(tambex_conn *tc)
{
    apr_size_t reserve, now;

    if (tambex_lock == NULL) {
        return;
    }
    reserve = tc->conn && tambex_server_conn_active(tc->conn) ? tc->reserve
                                                              : 0;
    now = tc->conn ? tambex_server_conn_memory(tc->conn) : 0;
    apr_thread_mutex_lock(tambex_lock);
    tambex_server_budget_charge(&tambex_budget, &tc->charged, reserve, now);
    apr_thread_mutex_unlock(tambex_lock);
}

int tambex_budget_over(void)
{
    int over;

    if (tambex_lock == NULL) {
        return 0;
    }
    apr_thread_mutex_lock(tambex_lock);
    over = tambex_server_budget_over(&tambex_budget);
    apr_thread_mutex_unlock(tambex_lock);
    return over;
}

int tambex_log_level(size_t row, apr_time_t now, unsigned long *quiet)
{
    tambex_server_log_level level;

    *quiet = 0;
    if (tambex_lock == NULL || tambex_limits == NULL) {
        const tambex_server_reason *reason = tambex_server_reason_at(row);

        level = reason ? reason->level : TAMBEX_SERVER_LOG_WARN;
    }
    else {
        apr_thread_mutex_lock(tambex_lock);
        level = tambex_server_log_level_for(tambex_limits, row,
                                            (long long) now, quiet);
        apr_thread_mutex_unlock(tambex_lock);
    }
    return level == TAMBEX_SERVER_LOG_WARN ? APLOG_WARNING : APLOG_INFO;
}

/* The counters of every child, summed, in Prometheus' text format. */
int tambex_status_handler(request_rec *r)
{
    tambex_server_stat *total;
    apr_size_t i, len, cap;
    char *text;

    if (strcmp(r->handler, TAMBEX_STATUS_HANDLER) != 0) {
        return DECLINED;
    }
    if (r->method_number != M_GET) {
        r->allowed = (AP_METHOD_BIT << M_GET);
        return HTTP_METHOD_NOT_ALLOWED;
    }
    if (ap_discard_request_body(r) != OK) {
        return HTTP_BAD_REQUEST;
    }

    total = apr_pcalloc(r->pool, tambex_server_stats_values()
                                 * sizeof(tambex_server_stat));
    if (tambex_shm) {
        for (i = 0; i <= tambex_shm->slots; i++) {
            tambex_server_stats_sum(total, tambex_slot_at(i));
        }
    }
    cap = tambex_server_stats_render_max();
    text = apr_palloc(r->pool, cap);
    len = tambex_server_stats_render(total, text, cap);
    if (len > cap) {
        return HTTP_INTERNAL_SERVER_ERROR;
    }

    ap_set_content_type(r, "text/plain; version=0.0.4");
    ap_set_content_length(r, (apr_off_t) len);
    if (!r->header_only) {
        ap_rwrite(text, (int) len, r);
    }
    return OK;
}

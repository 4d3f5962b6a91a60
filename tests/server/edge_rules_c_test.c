/* The edge rules of the server library through its C interface, compiled
 * as C, as a server module written in C uses them: names and tokens, the
 * reasons and their log limiter, the status counters and their text, the
 * memory budget against states filled in their worst shapes, and the peer
 * list. */

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "tambex_server/tambex_server.h"

static int failures;

#define CHECK(cond)                                                         \
    do {                                                                    \
        if (!(cond)) {                                                      \
            fprintf(stderr, "%s:%d: %s: failed: %s\n", __FILE__, __LINE__,  \
                    current, #cond);                                        \
            failures++;                                                     \
        }                                                                   \
    } while (0)

static const char *current = "";

static tambex_server_header header(const char *name, const char *value) {
    tambex_server_header h;
    h.name = name;
    h.name_len = strlen(name);
    h.value = value;
    h.value_len = strlen(value);
    return h;
}

static void names_and_tokens(void) {
    static const struct {
        const char *name;
        tambex_server_name which;
    } rows[] = {
        {"x-TAMbex", TAMBEX_SERVER_NAME_OFFER},
        {"X-TAMBEX-ENTRIES", TAMBEX_SERVER_NAME_ENTRIES},
        {"x-tambex-stop", TAMBEX_SERVER_NAME_STOP},
        {"x-TAMbex-Dictionary", TAMBEX_SERVER_NAME_DICTIONARY},
        {"x-TAMbex-Other", TAMBEX_SERVER_NAME_NONE},
        {"Cookie", TAMBEX_SERVER_NAME_NONE},
    };
    size_t i;

    current = "names_and_tokens";
    for (i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        CHECK(tambex_server_classify_name(rows[i].name, strlen(rows[i].name))
              == rows[i].which);
        if (rows[i].which != TAMBEX_SERVER_NAME_NONE) {
            /* the spelling is the one the protocol writes, any case reads */
            const char *text = tambex_server_name_text(rows[i].which);
            CHECK(strlen(text) == strlen(rows[i].name));
            CHECK(tambex_server_classify_name(text, strlen(text))
                  == rows[i].which);
            CHECK(tambex_server_is_protocol_header(text, strlen(text)));
        }
    }
    CHECK(strcmp(tambex_server_name_text(TAMBEX_SERVER_NAME_ENTRIES),
                 "x-TAMbex-Entries") == 0);
    CHECK(strcmp(tambex_server_name_text(TAMBEX_SERVER_NAME_NONE), "") == 0);
    CHECK(tambex_server_classify_name(NULL, 3) == TAMBEX_SERVER_NAME_NONE);

    CHECK(tambex_server_is_proxy_header("Via", 3));
    CHECK(tambex_server_is_proxy_header("x-forwarded-for", 15));
    CHECK(tambex_server_is_proxy_header("FORWARDED", 9));
    CHECK(!tambex_server_is_proxy_header("X-Real-IP", 9));
    CHECK(!tambex_server_is_proxy_header(NULL, 3));

    CHECK(tambex_server_is_token("X-Api-Key", 9));
    CHECK(tambex_server_is_token("a!#$%&'*+-.^_`|~9", 17));
    CHECK(!tambex_server_is_token("", 0));
    CHECK(!tambex_server_is_token("a b", 3));
    CHECK(!tambex_server_is_token("a:b", 3));
    CHECK(!tambex_server_is_token("a\0b", 3));
    CHECK(!tambex_server_is_token(NULL, 1));

    CHECK(strcmp(tambex_server_result_text(TAMBEX_SERVER_COMPRESSED),
                 "compressed") == 0);
    CHECK(strcmp(tambex_server_result_text(TAMBEX_SERVER_CLIENT_STOP),
                 "stop") == 0);
    CHECK(strcmp(tambex_server_result_text(TAMBEX_SERVER_ERROR), "") == 0);
}

static void reasons(void) {
    size_t i, decoded = 0, from_decode = 0;
    const char *text;
    const tambex_server_reason *row;
    long at;

    current = "reasons";
    /* every reason the decoder gives is a row marked as its */
    for (i = 0; (text = tambex_server_reject_reason_at(i)) != NULL; i++) {
        at = tambex_server_reason_find(text, strlen(text));
        CHECK(at >= 0);
        if (at >= 0) {
            CHECK(tambex_server_reason_at((size_t) at)->from_decode);
        }
        decoded++;
    }
    for (i = 0; (row = tambex_server_reason_at(i)) != NULL; i++) {
        CHECK(row->len == strlen(row->text));
        from_decode += (size_t) row->from_decode;
    }
    CHECK(i == tambex_server_reason_count());
    CHECK(from_decode == decoded);

    static const struct {
        const char *text;
        tambex_server_log_level level;
        int rejects;
    } rows[] = {
        {"entries without state", TAMBEX_SERVER_LOG_INFO, 1},
        {"expanded head too large", TAMBEX_SERVER_LOG_INFO, 1},
        {"unknown id", TAMBEX_SERVER_LOG_WARN, 1},
        {"shared connection", TAMBEX_SERVER_LOG_WARN, 1},
        {"worker memory", TAMBEX_SERVER_LOG_INFO, 0},
    };
    for (i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        at = tambex_server_reason_find(rows[i].text, strlen(rows[i].text));
        CHECK(at >= 0);
        if (at >= 0) {
            row = tambex_server_reason_at((size_t) at);
            CHECK(row->level == rows[i].level);
            CHECK(row->rejects == rows[i].rejects);
        }
    }
    CHECK(tambex_server_reason_find("unknown", 7) == -1);
    CHECK(tambex_server_reason_at(tambex_server_reason_count()) == NULL);
}

static void log_limiter(void) {
    tambex_server_log_limit limits[64];
    unsigned long quiet;
    size_t warn, info;
    size_t i;
    static const struct {
        long long now;
        tambex_server_log_level level;
        unsigned long quiet;
    } steps[] = {
        {1000, TAMBEX_SERVER_LOG_WARN, 0}, /* the first one */
        {1001, TAMBEX_SERVER_LOG_INFO, 0},
        {1059, TAMBEX_SERVER_LOG_INFO, 0},
        {1060, TAMBEX_SERVER_LOG_WARN, 2}, /* a minute on: says how many */
        {1061, TAMBEX_SERVER_LOG_INFO, 0},
        {2000, TAMBEX_SERVER_LOG_WARN, 1},
    };

    current = "log_limiter";
    CHECK(tambex_server_reason_count() <= sizeof(limits) / sizeof(limits[0]));
    memset(limits, 0, sizeof(limits));
    warn = (size_t) tambex_server_reason_find("unknown id", 10);
    info = (size_t) tambex_server_reason_find("entries without state", 21);

    for (i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
        quiet = 99;
        CHECK(tambex_server_log_level_for(limits, warn, steps[i].now, &quiet)
              == steps[i].level);
        CHECK(quiet == steps[i].quiet);
        /* an info reason stays at info and never touches the warn one's */
        CHECK(tambex_server_log_level_for(limits, info, steps[i].now, &quiet)
              == TAMBEX_SERVER_LOG_INFO);
        CHECK(quiet == 0);
    }
    /* the reasons keep apart: another warn reason has its own minute */
    CHECK(tambex_server_log_level_for(
              limits, (size_t) tambex_server_reason_find("malformed entries",
                                                         17),
              2001, NULL)
          == TAMBEX_SERVER_LOG_WARN);
    CHECK(tambex_server_log_level_for(limits, tambex_server_reason_count(),
                                      1, &quiet)
          == TAMBEX_SERVER_LOG_WARN);
    CHECK(tambex_server_log_level_for(NULL, warn, 1, NULL)
          == TAMBEX_SERVER_LOG_WARN);
}

static void counters(void) {
    enum { SLOTS = 3, MOST = 64 };
    tambex_server_stat slots[SLOTS][MOST], total[MOST];
    size_t n, i, len, gauges = 0;
    long at;
    char text[8192];
    const tambex_server_metric *m;

    current = "counters";
    n = tambex_server_stats_values();
    CHECK(n <= MOST);
    CHECK(n == TAMBEX_SERVER_STAT_REJECTED + tambex_server_reason_count());
    for (i = 0; i < n; i++) {
        m = tambex_server_stat_at(i);
        CHECK(m != NULL && m->name[0] != '\0');
        gauges += (size_t) m->gauge;
    }
    CHECK(tambex_server_stat_at(n) == NULL);
    CHECK(gauges == 1);
    CHECK(tambex_server_stat_at(TAMBEX_SERVER_STAT_STATES)->gauge);
    CHECK(strcmp(tambex_server_stat_at(TAMBEX_SERVER_STAT_STATES)->name,
                 "tambex_connections_with_state") == 0);

    memset(slots, 0, sizeof(slots));
    at = tambex_server_reason_find("unknown id", 10);

    /* worker 0 holds two states and rejected one request, worker 1 holds
     * three and counted an offer */
    tambex_server_stats_add(slots[0], TAMBEX_SERVER_STAT_STATES, 2);
    tambex_server_stats_add(slots[0], TAMBEX_SERVER_STAT_REJECTED
                                      + (size_t) at, 1);
    tambex_server_stats_add(slots[1], TAMBEX_SERVER_STAT_STATES, 4);
    tambex_server_stats_add(slots[1], TAMBEX_SERVER_STAT_STATES, -1);
    tambex_server_stats_add(slots[1], TAMBEX_SERVER_STAT_CONNECTIONS, 1);
    tambex_server_stats_add(slots[1], n, 1);      /* past the end: nothing */
    tambex_server_stats_add(NULL, 0, 1);

    /* worker 1 dies; the worker that takes its slot drops what it held and
     * keeps its totals */
    tambex_server_stats_take(slots[1]);
    CHECK(slots[1][TAMBEX_SERVER_STAT_STATES] == 0);
    CHECK(slots[1][TAMBEX_SERVER_STAT_CONNECTIONS] == 1);
    tambex_server_stats_add(slots[1], TAMBEX_SERVER_STAT_STATES, 1);

    memset(total, 0, sizeof(total));
    for (i = 0; i < SLOTS; i++) {
        tambex_server_stats_sum(total, slots[i]);
    }
    CHECK(total[TAMBEX_SERVER_STAT_STATES] == 3);

    len = tambex_server_stats_render(total, text, sizeof(text) - 1);
    CHECK(len > 0 && len <= tambex_server_stats_render_max());
    CHECK(len < sizeof(text));
    text[len < sizeof(text) ? len : sizeof(text) - 1] = '\0';
    CHECK(strncmp(text,
                  "# HELP tambex_connections_total Client connections that "
                  "offered the protocol.\n"
                  "# TYPE tambex_connections_total counter\n"
                  "tambex_connections_total 1\n", 126) == 0);
    CHECK(strstr(text, "# TYPE tambex_connections_with_state gauge\n"
                       "tambex_connections_with_state 3\n") != NULL);
    CHECK(strstr(text, "tambex_stops_total{by=\"client\"} 0\n"
                       "tambex_stops_total{by=\"server\"} 0\n") != NULL);
    CHECK(strstr(text, "# TYPE tambex_rejected_requests_total counter\n"
                       "tambex_rejected_requests_total{reason=\"entries "
                       "without state\"} 0\n") != NULL);
    CHECK(strstr(text, "tambex_rejected_requests_total{reason=\"unknown "
                       "id\"} 1\n") != NULL);
    CHECK(strstr(text, "{reason=\"worker memory\"} 0\n") != NULL);
    /* one HELP line per metric name */
    CHECK(strstr(strstr(text, "# HELP tambex_rejected") + 1,
                 "# HELP tambex_rejected") == NULL);

    /* a gauge summed below 0 shows 0; a buffer too small gets nothing */
    tambex_server_stats_add(total, TAMBEX_SERVER_STAT_STATES, -5);
    memset(text, 'x', sizeof(text));
    CHECK(tambex_server_stats_render(total, text, 10) == len);
    CHECK(text[0] == 'x');
    len = tambex_server_stats_render(total, text, sizeof(text) - 1);
    text[len] = '\0';
    CHECK(strstr(text, "\ntambex_connections_with_state 0\n") != NULL);
    CHECK(tambex_server_stats_render(NULL, text, sizeof(text)) == 0);
}

/* Fills a state under `policy` with pairs of `name_len`-byte names and
 * `value_len`-byte values, `per_request` new ones a request, until it gives
 * no more ids; returns the most tambex_server_conn_memory() seen between
 * requests, and the ids in `*ids`. */
static size_t fill(tambex_server_policy *policy, size_t name_len,
                   size_t value_len, size_t per_request, size_t *ids) {
    enum { MOST = 600 };
    static char names[MOST][8], values[MOST][1100];
    tambex_server_header in[MOST + 1], out;
    tambex_server_conn *conn;
    size_t most = 0, k, next = 0, round;
    size_t memory;

    conn = tambex_server_conn_new(policy, 0);
    for (round = 0; round < 40; round++) {
        size_t n = 0;
        in[n++] = round == 0 ? header("x-TAMbex", "supported")
                             : header("x-TAMbex-Entries", "D7");
        for (k = 0; k < per_request && next < MOST; k++, next++) {
            /* names from a base-36 counter, all distinct tokens */
            size_t c = next, j;
            for (j = 0; j < name_len; j++) {
                names[next][j] = "abcdefghijklmnopqrstuvwxyz0123456789"[c % 36];
                c /= 36;
            }
            names[next][name_len] = '\0';
            memset(values[next], 'v', value_len);
            values[next][value_len] = '\0';
            in[n++] = header(names[next], values[next]);
        }
        if (tambex_server_decode(conn, in, n) == TAMBEX_SERVER_REJECTED) {
            break;
        }
        (void) tambex_server_encode(conn, &out);
        memory = tambex_server_conn_memory(conn);
        most = memory > most ? memory : most;
        if (round > 0 && !tambex_server_conn_active(conn)) {
            break;
        }
    }
    /* the ids given: the next id counts past them */
    *ids = tambex_server_conn_next_id(conn);
    tambex_server_conn_free(conn);
    return most;
}

static void budget(void) {
    tambex_server_policy *policy;
    size_t reserve, worst, small, large, ids, small_ids;
    size_t charged[4] = {0, 0, 0, 0};
    tambex_server_budget b;

    current = "budget";
    policy = tambex_server_policy_new();
    CHECK(tambex_server_policy_dictionary_id(policy, "D7", 2) == 0);
    reserve = tambex_server_policy_state_reserve(policy);

    /* many smallest pairs (two-byte names, one-byte values: 35 bytes
     * each as the client counts them) against few of about 1 KB */
    small = fill(policy, 2, 1, 150, &small_ids);
    large = fill(policy, 3, 1000, 5, &ids);
    printf("reserve %zu, %zu small pairs %zu bytes, %zu large pairs %zu "
           "bytes\n", reserve, small_ids, small, ids, large);
    CHECK(small_ids > 400);
    CHECK(ids >= 10 && ids < 20);
    /* the small ones cost half as much again as the large ones, nearly
     * twice the bound: a budget that charged every state the bound (16k)
     * would admit twice too many */
    CHECK(small > 3 * large / 2);
    CHECK(small > 28000);
    worst = small > large ? small : large;
    CHECK(reserve >= worst);
    /* at most twice the bound for the pairs' bytes (a string that has just
     * doubled), 16 KB for their records and index, 32 KB of scratch */
    CHECK(reserve <= 2 * 16384 + 16384 + 32768);
    CHECK(tambex_server_policy_state_reserve(NULL) == 0);

    /* a larger bound reserves more */
    CHECK(tambex_server_policy_max_dictionary(policy, 65536) == 0);
    CHECK(tambex_server_policy_state_reserve(policy) > reserve + 3 * 16384);

    /* three states fit a budget of three reserves, a fourth does not */
    b.limit = 3 * reserve;
    b.held = 0;
    CHECK(tambex_server_budget_admit(&b, reserve, &charged[0]));
    CHECK(tambex_server_budget_admit(&b, reserve, &charged[1]));
    CHECK(tambex_server_budget_admit(&b, reserve, &charged[2]));
    CHECK(!tambex_server_budget_admit(&b, reserve, &charged[3]));
    CHECK(charged[3] == 0 && b.held == 3 * reserve);
    CHECK(!tambex_server_budget_over(&b));
    /* a state that holds less than its reserve is charged the reserve; one
     * that holds more is charged what it holds */
    tambex_server_budget_charge(&b, &charged[0], reserve, 100);
    CHECK(b.held == 3 * reserve);
    tambex_server_budget_charge(&b, &charged[0], reserve, reserve + 10);
    CHECK(b.held == 3 * reserve + 10 && tambex_server_budget_over(&b));
    /* freed, and its room goes to the next */
    tambex_server_budget_charge(&b, &charged[0], 0, 0);
    CHECK(charged[0] == 0 && b.held == 2 * reserve);
    CHECK(tambex_server_budget_admit(&b, reserve, &charged[3]));
    /* a stopped state is charged what it holds */
    tambex_server_budget_charge(&b, &charged[1], 0, 300);
    CHECK(b.held == 2 * reserve + 300);
    CHECK(!tambex_server_budget_admit(NULL, 1, &charged[0]));
    CHECK(!tambex_server_budget_over(NULL));

    tambex_server_policy_free(policy);
}

static void peers(void) {
    static const struct {
        const char *entry;
        int added;
    } entries[] = {
        {"192.0.2.1", 0}, {"10.0.0.0/8", 0}, {"172.16.5.1/12", 1},
        {"2001:db8::/32", 0}, {"::1", 0}, {"unix:", 0},
        {"10.0.0.0/33", -1}, {"300.1.1.1", -1}, {"10.0.0.1/", -1},
        {"10.0.0.1/-1", -1}, {"example.com", -1}, {"", -1},
        {"fe80::/129", -1},
    };
    static const struct {
        const char *peer;
        int match;
    } peers_[] = {
        {"192.0.2.1", 1}, {"192.0.2.2", 0}, {"10.200.3.4", 1},
        {"11.0.0.1", 0}, {"172.31.255.255", 1}, {"172.32.0.1", 0},
        {"2001:db8:1::5", 1}, {"2001:db9::1", 0}, {"::1", 1},
        {"::2", 0}, {"::ffff:10.1.1.1", 1}, {"::ffff:11.1.1.1", 0},
    };
    tambex_server_peers *list, *empty;
    struct sockaddr_un un;
    size_t i;

    current = "peers";
    list = tambex_server_peers_new();
    empty = tambex_server_peers_new();
    for (i = 0; i < sizeof(entries) / sizeof(entries[0]); i++) {
        int added = tambex_server_peers_add(list, entries[i].entry,
                                            strlen(entries[i].entry));
        if (added != entries[i].added) {
            fprintf(stderr, "entry %s\n", entries[i].entry);
        }
        CHECK(added == entries[i].added);
    }
    for (i = 0; i < sizeof(peers_) / sizeof(peers_[0]); i++) {
        struct sockaddr_in in4;
        struct sockaddr_in6 in6;
        int match;
        memset(&in4, 0, sizeof(in4));
        memset(&in6, 0, sizeof(in6));
        if (inet_pton(AF_INET, peers_[i].peer, &in4.sin_addr) == 1) {
            in4.sin_family = AF_INET;
            match = tambex_server_peers_match(list, &in4, sizeof(in4));
            CHECK(!tambex_server_peers_match(empty, &in4, sizeof(in4)));
        } else {
            CHECK(inet_pton(AF_INET6, peers_[i].peer, &in6.sin6_addr) == 1);
            in6.sin6_family = AF_INET6;
            match = tambex_server_peers_match(list, &in6, sizeof(in6));
        }
        if (match != peers_[i].match) {
            fprintf(stderr, "peer %s\n", peers_[i].peer);
        }
        CHECK(match == peers_[i].match);
    }
    memset(&un, 0, sizeof(un));
    un.sun_family = AF_UNIX;
    CHECK(tambex_server_peers_match(list, &un, sizeof(un)));
    CHECK(!tambex_server_peers_match(empty, &un, sizeof(un)));
    CHECK(!tambex_server_peers_match(list, NULL, 0));
    CHECK(!tambex_server_peers_match(list, &un, 1));
    CHECK(tambex_server_peers_add(NULL, "::1", 3) == -1);
    tambex_server_peers_free(list);
    tambex_server_peers_free(empty);
}

int main(void) {
    names_and_tokens();
    reasons();
    log_limiter();
    counters();
    budget();
    peers();
    if (failures) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("edge rules: every check passed\n");
    return 0;
}

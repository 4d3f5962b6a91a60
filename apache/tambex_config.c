/*
 * mod_tambex's directives, in the server config and virtual host
 * contexts, and the policy each virtual host's connections are made under.
 */

#include "httpd.h"
#include "http_config.h"
#include "http_log.h"

#include "apr_lib.h"
#include "apr_strings.h"

#include "mod_tambex.h"

/* Turns the Tambex directives into what each server's connections run under. Directive handlers
   check their arguments and record them in the server's tambex_srv_conf; merging then fills a
   virtual host's unset fields from the main server. After that, tambex_configure_servers walks the
   servers and builds each one's library policy, peer list and memory reserve from the recorded
   values. Until that last step -1, 0 and NULL mean "not set", so defaults must not be filled in
   earlier. The child memory limit is the exception: it is one static for the whole process, not a
   per-server field. */
APLOG_USE_MODULE(tambex);

#define TAMBEX_MAX_DICTIONARY      16384
#define TAMBEX_MAX_DICTIONARY_MAX  65536
#define TAMBEX_CHILD_MEMORY        (32 * 1024 * 1024)
/* the largest expanded head the server library takes */
#define TAMBEX_MAX_HEAD            (16 * 1024 * 1024)
/* Serves twice in tambex_make_policy: as the field count when LimitRequestFields is 0 (no limit),
   and as the ceiling on the line bound. */
#define TAMBEX_MAX_HEAD_LINES      65536

/* TambexChildMemory, set while the configuration is read (in the parent,
 * before any child exists) and read by each child as it starts */
static apr_size_t tambex_child_bytes = TAMBEX_CHILD_MEMORY;

apr_size_t tambex_child_memory(void)
{
    return tambex_child_bytes;
}

int tambex_pre_config(apr_pool_t *pconf, apr_pool_t *plog, apr_pool_t *ptemp)
{
    /* The static can outlive one reading of the configuration, so it goes back to the default
       before each. Otherwise a TambexChildMemory line removed before a restart would keep its
       effect. */
    tambex_child_bytes = TAMBEX_CHILD_MEMORY;
    return OK;
}

void *tambex_create_server_config(apr_pool_t *p, server_rec *s)
{
    tambex_srv_conf *conf = apr_pcalloc(p, sizeof(*conf));

    /* Zero is a real setting here (Off), so unset needs its own value; for the other fields the
       zero from apr_pcalloc already means unset. */
    conf->enable = -1;
    return conf;
}

void *tambex_merge_server_config(apr_pool_t *p, void *basev, void *addv)
{
    tambex_srv_conf *base = basev, *add = addv;
    tambex_srv_conf *conf = apr_pcalloc(p, sizeof(*conf));

    conf->enable = add->enable != -1 ? add->enable : base->enable;
    /* A virtual host's own list replaces the main server's, it does not extend it: names given
       only in the main server no longer apply there. The same goes for shared_from below. */
    conf->never_id = add->never_id ? add->never_id : base->never_id;
    conf->max_dictionary = add->max_dictionary ? add->max_dictionary
                                               : base->max_dictionary;
    conf->shared_from = add->shared_from ? add->shared_from
                                         : base->shared_from;
    return conf;
}

static apr_status_t tambex_cleanup_policy(void *data)
{
    tambex_server_policy_free(data);
    return APR_SUCCESS;
}

static apr_status_t tambex_cleanup_peers(void *data)
{
    tambex_server_peers_free(data);
    return APR_SUCCESS;
}

/*
 * The policy of a virtual host: its settings, and bounds on an expansion
 * from httpd's own limits on a head read in full, LimitRequestFields lines
 * of at most LimitRequestFieldSize bytes. The library's line bound is that
 * head's bytes in lines of at least 4 bytes ("a:" and CRLF), so that a
 * head just over LimitRequestFields meets httpd's limit (logged at info)
 * and the library's bounds only what no head read in full can be.
 */
static int tambex_make_policy(apr_pool_t *p, server_rec *s,
                              tambex_srv_conf *conf)
{
    apr_size_t fields, head, lines;
    int i;

    /* The default comes in only now, after merging. Set at creation, it would look like a virtual
       host's own choice and hide the main server's value. */
    if (conf->max_dictionary == 0) {
        conf->max_dictionary = TAMBEX_MAX_DICTIONARY;
    }
    conf->policy = tambex_server_policy_new();
    conf->shared = tambex_server_peers_new();
    if (conf->policy == NULL || conf->shared == NULL) {
        return HTTP_INTERNAL_SERVER_ERROR;
    }
    /* The library's objects are not pool memory, so these cleanups tie them to the configuration's
       pool and free them when it is cleared. */
    apr_pool_cleanup_register(p, conf->policy, tambex_cleanup_policy,
                              apr_pool_cleanup_null);
    apr_pool_cleanup_register(p, conf->shared, tambex_cleanup_peers,
                              apr_pool_cleanup_null);

    if (tambex_server_policy_max_dictionary(conf->policy,
                                            conf->max_dictionary) != 0) {
        ap_log_error(APLOG_MARK, APLOG_EMERG, 0, s, TAMBEX_LOGNO(00020)
                     "TambexMaxDictionary %" APR_SIZE_T_FMT " refused",
                     conf->max_dictionary);
        return HTTP_INTERNAL_SERVER_ERROR;
    }

    fields = s->limit_req_fields > 0 ? (apr_size_t) s->limit_req_fields
                                     : TAMBEX_MAX_HEAD_LINES;
    /* The 2 is for each line's CRLF. With 100 fields of 8190 bytes the head is 100 * 8192 = 819200
       bytes, and a quarter of that, 204800, is cut to 65536 lines. */
    head = fields * ((apr_size_t) s->limit_req_fieldsize + 2);
    /* The floor of 4 keeps head / 4 at 1 or more, so the line bound never becomes 0. */
    head = head > TAMBEX_MAX_HEAD ? TAMBEX_MAX_HEAD : head < 4 ? 4 : head;
    lines = head / 4 < TAMBEX_MAX_HEAD_LINES ? head / 4
                                             : TAMBEX_MAX_HEAD_LINES;
    if (tambex_server_policy_max_head(conf->policy, lines, head) != 0) {
        ap_log_error(APLOG_MARK, APLOG_EMERG, 0, s, TAMBEX_LOGNO(00021)
                     "a head of %" APR_SIZE_T_FMT " bytes refused", head);
        return HTTP_INTERNAL_SERVER_ERROR;
    }

    for (i = 0; conf->never_id && i < conf->never_id->nelts; i++) {
        const char *name = APR_ARRAY_IDX(conf->never_id, i, const char *);

        if (tambex_server_policy_never_id(conf->policy, name,
                                          strlen(name)) != 0) {
            ap_log_error(APLOG_MARK, APLOG_EMERG, 0, s, TAMBEX_LOGNO(00022)
                         "TambexNeverId: invalid header name \"%s\"", name);
            return HTTP_INTERNAL_SERVER_ERROR;
        }
    }
    for (i = 0; conf->shared_from && i < conf->shared_from->nelts; i++) {
        const char *peer = APR_ARRAY_IDX(conf->shared_from, i, const char *);

        /* checked when read */
        (void) tambex_server_peers_add(conf->shared, peer, strlen(peer));
    }

    /* Asked for last, once the dictionary, head and name settings are all in the policy.
       tambex_budget_admit sets this amount aside for a connection. */
    conf->reserve = tambex_server_policy_state_reserve(conf->policy);
    return OK;
}

/* Stops at the first server that fails and returns its error. On OK, *any tells whether at least
   one server has the protocol on. */
int tambex_configure_servers(apr_pool_t *pconf, server_rec *base, int *any)
{
    server_rec *s;
    size_t i;
    int rc;

    /* every reason the library gives must be one the module logs and
     * counts */
    for (i = 0; tambex_server_reject_reason_at(i) != NULL; i++) {
        const char *text = tambex_server_reject_reason_at(i);

        if (tambex_server_reason_find(text, strlen(text)) < 0) {
            ap_log_error(APLOG_MARK, APLOG_EMERG, 0, base, TAMBEX_LOGNO(00023)
                         "the server library gives a rejection reason it "
                         "does not list: \"%s\"", text);
            return HTTP_INTERNAL_SERVER_ERROR;
        }
    }

    *any = 0;
    for (s = base; s; s = s->next) {
        tambex_srv_conf *conf = ap_get_module_config(s->module_config,
                                                     &tambex_module);

        rc = tambex_make_policy(pconf, s, conf);
        if (rc != OK) {
            return rc;
        }
        /* A value still at -1, set neither here nor in the main server, counts as off. */
        if (conf->enable == 1) {
            *any = 1;
        }
    }
    return OK;
}

static tambex_srv_conf *tambex_cmd_conf(cmd_parms *cmd)
{
    return ap_get_module_config(cmd->server->module_config, &tambex_module);
}

static const char *tambex_set_enable(cmd_parms *cmd, void *dummy, int on)
{
    tambex_cmd_conf(cmd)->enable = on;
    return NULL;
}

static const char *tambex_set_never_id(cmd_parms *cmd, void *dummy,
                                       const char *name)
{
    tambex_srv_conf *conf = tambex_cmd_conf(cmd);

    if (!tambex_server_is_token(name, strlen(name))) {
        return apr_psprintf(cmd->pool, "invalid header name \"%s\" in %s: a "
                            "header name is one or more of the characters "
                            "an HTTP token allows", name, cmd->cmd->name);
    }
    /* An ITERATE directive calls its handler once per argument, so the first name makes the array
       and later ones, from repeated directives too, add to it. */
    if (conf->never_id == NULL) {
        conf->never_id = apr_array_make(cmd->pool, 4, sizeof(const char *));
    }
    APR_ARRAY_PUSH(conf->never_id, const char *) = name;
    return NULL;
}

/* A size in bytes, with an optional k or m (1024 and 1024 * 1024). */
static int tambex_parse_size(const char *arg, apr_size_t *out)
{
    char *end;
    apr_int64_t n;

    /* apr_strtoi64 would take leading blanks and a sign; asking for a digit first refuses those
       and an empty argument. */
    if (!apr_isdigit(*arg)) {
        return -1;
    }
    n = apr_strtoi64(arg, &end, 10);
    if (*end == 'k' || *end == 'K') {
        n *= 1024;
        end++;
    }
    else if (*end == 'm' || *end == 'M') {
        n *= 1024 * 1024;
        end++;
    }
    /* Nothing may follow the suffix: "32m" gives 32 * 1048576 = 33554432, while "32mb" stops at
       the "b" and is refused. */
    if (*end != '\0' || n < 0 || n > (apr_int64_t) (APR_SIZE_MAX / 2)) {
        return -1;
    }
    *out = (apr_size_t) n;
    return 0;
}

static const char *tambex_set_max_dictionary(cmd_parms *cmd, void *dummy,
                                             const char *arg)
{
    apr_size_t n;

    /* Zero is refused because the merge and tambex_make_policy read 0 as unset. The upper limit
       itself, 64k, is accepted. */
    if (tambex_parse_size(arg, &n) != 0 || n == 0
        || n > TAMBEX_MAX_DICTIONARY_MAX) {
        return apr_psprintf(cmd->pool, "%s must be between 1 and 64k: it "
                            "bounds the memory each client connection holds",
                            cmd->cmd->name);
    }
    tambex_cmd_conf(cmd)->max_dictionary = n;
    return NULL;
}

static const char *tambex_set_shared_from(cmd_parms *cmd, void *dummy,
                                          const char *arg)
{
    tambex_srv_conf *conf = tambex_cmd_conf(cmd);
    /* A scratch list used only to test the argument while the directive can still be named in the
       error. The server's own list is built from the kept strings in tambex_make_policy. */
    tambex_server_peers *check = tambex_server_peers_new();
    int rc;

    if (check == NULL) {
        return "out of memory";
    }
    rc = tambex_server_peers_add(check, arg, strlen(arg));
    tambex_server_peers_free(check);
    if (rc < 0) {
        return apr_psprintf(cmd->pool, "invalid address or network \"%s\" "
                            "in %s", arg, cmd->cmd->name);
    }
    /* Only a warning: the entry is still kept. */
    if (rc == 1) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, 0, cmd->server,
                     TAMBEX_LOGNO(00024) "%s: low address bits of %s are "
                     "meaningless", cmd->cmd->name, arg);
    }
    if (conf->shared_from == NULL) {
        conf->shared_from = apr_array_make(cmd->pool, 2,
                                           sizeof(const char *));
    }
    APR_ARRAY_PUSH(conf->shared_from, const char *) = arg;
    return NULL;
}

static const char *tambex_set_child_memory(cmd_parms *cmd, void *dummy,
                                           const char *arg)
{
    /* The value goes into a static shared by all servers, so setting it inside a virtual host is
       refused. */
    const char *err = ap_check_cmd_context(cmd, GLOBAL_ONLY);
    apr_size_t n;

    if (err) {
        return err;
    }
    if (tambex_parse_size(arg, &n) != 0 || n == 0) {
        return apr_psprintf(cmd->pool, "%s must be a size in bytes (such as "
                            "32m): it bounds the memory of all of one child "
                            "process's connections", cmd->cmd->name);
    }
    /* The last directive read wins; tambex_child_init copies the value into the child's budget. */
    tambex_child_bytes = n;
    return NULL;
}

/* RSRC_CONF keeps these out of directory sections and .htaccess files, as the settings belong to
   connections, which exist before a request is mapped to a directory. */
const command_rec tambex_cmds[] = {
    AP_INIT_FLAG("Tambex", tambex_set_enable, NULL, RSRC_CONF,
                 "On to serve the protocol on this server's connections"),
    AP_INIT_ITERATE("TambexNeverId", tambex_set_never_id, NULL, RSRC_CONF,
                    "header names that never get an id"),
    AP_INIT_TAKE1("TambexMaxDictionary", tambex_set_max_dictionary, NULL,
                  RSRC_CONF, "bytes of pairs one connection may hold"),
    AP_INIT_ITERATE("TambexSharedFrom", tambex_set_shared_from, NULL,
                    RSRC_CONF, "addresses and networks of hops that share "
                    "their connections among clients"),
    AP_INIT_TAKE1("TambexChildMemory", tambex_set_child_memory, NULL,
                  RSRC_CONF, "bytes all of one child's protocol states may "
                  "hold"),
    { NULL }
};

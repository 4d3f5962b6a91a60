/*
 * ngx_http_tambex_module: the module, its directives, its configuration
 * and its variables. The module as a whole is described in
 * ngx_http_tambex.h.
 */


#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include "ngx_http_tambex.h"


/* Turns the directives into settings that requests read at run time, and exposes the result of
   each decode as nginx variables. Parsing fills one main configuration and one server
   configuration per level. The merge step then resolves inheritance and builds a library policy
   for every server block from the dictionary limit, the head limits and the never-id names.
   Objects allocated by the library live outside nginx's pools, so each is tied to the
   configuration pool by a cleanup handler that frees it with that pool. Postconfiguration runs
   last and hooks the module into request handling. */
static void *ngx_http_tambex_create_main_conf(ngx_conf_t *cf);
static char *ngx_http_tambex_init_main_conf(ngx_conf_t *cf, void *conf);
static void ngx_http_tambex_cleanup_policy(void *data);
static void ngx_http_tambex_cleanup_peers(void *data);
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


/* the variables' data */
typedef enum {
    /* These values travel in the data field of the variable table and select the branch in
       ngx_http_tambex_variable(). A new one needs its own case there, because the default branch
       answers with the reason. */
    NGX_HTTP_TAMBEX_VAR_KIND = 0,
    NGX_HTTP_TAMBEX_VAR_IDS,
    NGX_HTTP_TAMBEX_VAR_SAVED,
    NGX_HTTP_TAMBEX_VAR_REASON
} ngx_http_tambex_var_e;


/* ngx_conf_set_size_slot() calls this post handler once it has parsed and stored the size, so the
   range check sees the number in bytes and not the text. */
static ngx_conf_post_t  ngx_http_tambex_max_dictionary_post = {
    ngx_http_tambex_check_max_dictionary
};


/* The flag and size slots write through the offset given here. The handlers with offset 0 receive
   the whole configuration structure and pick the field themselves. For tambex_status the
   configuration offset 0 selects the main configuration, although the directive stands in a
   location, which is why the module needs no location configuration. */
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

    { ngx_string("tambex_status"),
      NGX_HTTP_LOC_CONF|NGX_CONF_NOARGS,
      ngx_http_tambex_status,
      0,
      0,
      NULL },

    { ngx_string("tambex_worker_memory"),
      NGX_HTTP_MAIN_CONF|NGX_CONF_TAKE1,
      ngx_conf_set_size_slot,
      NGX_HTTP_MAIN_CONF_OFFSET,
      offsetof(ngx_http_tambex_main_conf_t, worker_memory),
      NULL },

      ngx_null_command
};


/* nginx creates the configurations first, then calls the preconfiguration hook, parses the http
   block, initialises the main configuration, merges the servers and finally calls the
   postconfiguration hook. Variables must therefore be added in the first hook, so that directives
   can name them while the block is parsed. */
static ngx_http_module_t  ngx_http_tambex_module_ctx = {
    ngx_http_tambex_add_variables,         /* preconfiguration */
    ngx_http_tambex_init,                  /* postconfiguration */

    ngx_http_tambex_create_main_conf,      /* create main configuration */
    ngx_http_tambex_init_main_conf,        /* init main configuration */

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
    ngx_http_tambex_init_process,          /* init process */
    NULL,                                  /* init thread */
    NULL,                                  /* exit thread */
    ngx_http_tambex_exit_process,          /* exit process */
    NULL,                                  /* exit master */
    NGX_MODULE_V1_PADDING
};


/* None of these is marked changeable, so a configuration that tries to define one of the names
   itself is refused as a duplicate. NOCACHEABLE lets nginx evaluate a variable again when it
   flushes values, since the state behind it changes while the request is processed. */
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

static void *
ngx_http_tambex_create_main_conf(ngx_conf_t *cf)
{
    ngx_http_tambex_main_conf_t  *conf;

    conf = ngx_pcalloc(cf->pool, sizeof(ngx_http_tambex_main_conf_t));
    if (conf == NULL) {
        return NULL;
    }

    /* Unset rather than zero, so that the size slot can tell a repeated directive from a first one
       and ngx_http_tambex_init_main_conf() knows when to apply the default. */
    conf->worker_memory = NGX_CONF_UNSET_SIZE;

    return conf;
}


static char *
ngx_http_tambex_init_main_conf(ngx_conf_t *cf, void *conf)
{
    ngx_http_tambex_main_conf_t  *tmcf = conf;

    ngx_conf_init_size_value(tmcf->worker_memory,
                             NGX_HTTP_TAMBEX_WORKER_MEMORY);

    /* Called after parsing and after the default is applied, so the main configuration already
       holds its final memory budget. A failure here stops the whole configuration from loading. */
    if (ngx_http_tambex_status_zone(cf, tmcf) != NGX_OK) {
        return NGX_CONF_ERROR;
    }

    return NGX_CONF_OK;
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

    /* NULL for a request without a state of its own. Each branch below then gives a neutral value:
       the plain kind, 0 ids, 0 saved or an empty reason. The variable is thus found in every case,
       and logs show a value instead of a missing one. */
    tc = ngx_http_tambex_request_state(r);

    switch (data) {

    case NGX_HTTP_TAMBEX_VAR_KIND:
        text.data = (u_char *) tambex_server_result_text(
                        (tambex_server_result) (tc ? tc->kind
                                                   : NGX_HTTP_TAMBEX_PLAIN));
        text.len = ngx_strlen(text.data);
        break;

    case NGX_HTTP_TAMBEX_VAR_IDS:
    case NGX_HTTP_TAMBEX_VAR_SAVED:
        /* NGX_OFF_T_LEN is 20 on 64-bit platforms, which fits the largest unsigned count,
           18446744073709551615, as well as the lowest signed offset with its minus sign.
           ngx_sprintf() writes no terminating zero, so the length comes from the returned end
           pointer and no extra byte is needed. */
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
        if (tc && tc->reason.len) {
            text = tc->reason;

        } else {
            /* an empty value points at "", as nginx's own do */
            ngx_str_set(&text, "");
        }

        break;
    }

    v->len = text.len;
    v->valid = 1;
    v->no_cacheable = 1;
    v->not_found = 0;
    /* The bytes are not copied here: the kind and the reason still point at the storage they came
       from, which has to stay valid for as long as nginx uses the value. */
    v->data = text.data;

    return NGX_OK;
}


static ngx_int_t
ngx_http_tambex_add_variables(ngx_conf_t *cf)
{
    ngx_http_variable_t  *var, *v;

    /* ngx_http_add_variable() registers just the name and the flags, so the handler and its
       selector are copied over by hand. The entry with an empty name ends the table. */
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


static char *
ngx_http_tambex_never_id(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_tambex_srv_conf_t *tscf = conf;

    ngx_str_t   *value, *name;
    ngx_uint_t   i;

    /* The array is created on first use and kept, so repeating the directive at the same level
       adds names instead of failing as a duplicate. A NULL array means the directive was absent at
       this level, which the merge relies on for inheritance. */
    if (tscf->never_id == NULL) {
        tscf->never_id = ngx_array_create(cf->pool, 4, sizeof(ngx_str_t));
        if (tscf->never_id == NULL) {
            return NGX_CONF_ERROR;
        }
    }

    value = cf->args->elts;

    /* Element 0 is the directive's own name, so the arguments start at 1. Checking each name
       during parsing lets the error point at the offending line of the configuration. */
    for (i = 1; i < cf->args->nelts; i++) {
        if (!tambex_server_is_token((const char *) value[i].data,
                                    value[i].len))
        {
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

    int                  rc;
    ngx_str_t           *value;
    ngx_uint_t           i;
    ngx_pool_cleanup_t  *cln;

    if (tscf->shared_from == NULL) {
        /* The cleanup entry is reserved before the peer list exists, so a failed allocation cannot
           leave a list that nobody frees. Until its handler is set, the entry does nothing when
           the pool is destroyed. */
        cln = ngx_pool_cleanup_add(cf->pool, 0);
        if (cln == NULL) {
            return NGX_CONF_ERROR;
        }

        tscf->shared_from = tambex_server_peers_new();
        if (tscf->shared_from == NULL) {
            return NGX_CONF_ERROR;
        }

        /* Attached before any address is added, so the list is also freed when a later argument is
           invalid and the configuration is dropped. */
        cln->handler = ngx_http_tambex_cleanup_peers;
        cln->data = tscf->shared_from;
    }

    value = cf->args->elts;

    for (i = 1; i < cf->args->nelts; i++) {

        /* "unix:" is every peer on a Unix socket, as for allow and
         * set_real_ip_from */

        rc = tambex_server_peers_add(tscf->shared_from,
                                     (const char *) value[i].data,
                                     value[i].len);

        if (rc < 0) {
            ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                               "invalid address or network \"%V\" in \"%V\"",
                               &value[i], &cmd->name);
            return NGX_CONF_ERROR;
        }

        /* A network written with host bits set is accepted with a warning; just a negative result
           rejects the directive. */
        if (rc == 1) {
            ngx_conf_log_error(NGX_LOG_WARN, cf, 0,
                               "low address bits of %V are meaningless",
                               &value[i]);
        }
    }

    return NGX_CONF_OK;
}


static void
ngx_http_tambex_cleanup_peers(void *data)
{
    tambex_server_peers_free(data);
}


static char *
ngx_http_tambex_check_max_dictionary(ngx_conf_t *cf, void *post, void *data)
{
    size_t  *sp = data;

    /* The returned text is printed by nginx's parser after the directive's name, so it has to read
       on as the rest of that sentence. The default applied during the merge does not pass through
       this check. */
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
    /* The unset marks let the merge distinguish a missing directive from a written one. The list
       pointers need no mark, since NULL already means absent. */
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

    /* Inheritance is all or nothing: with two names at the http level and one in a server block,
       that server's policy gets just the one. Inherited lists are shared by pointer, so the peer
       list keeps the single cleanup made where it was created, and must not be given another here. */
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

    /* Policies are not shared between servers. Each merge creates one with its own cleanup entry,
       so the limits and names set below affect this server alone. */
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
    /* The core module comes earlier in nginx's module order, so its buffer settings for this
       server are already merged. With nginx's usual 4 buffers of 8k, head is 32768 bytes and lines
       is 8192, before the caps are applied. */
    head = (size_t) cscf->large_client_header_buffers.num
           * cscf->large_client_header_buffers.size;
    /* A single client_header_buffer_size larger than all the large buffers together sets the bound
       instead: 64k against 4 buffers of 8k gives 65536. The floor of 4 bytes keeps the division
       below from producing zero lines. */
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

        /* Inherited names pass through here too, since the policy is new for each server and
           starts without them. This has to precede the reserve computed below, which is asked of
           the finished policy. */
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

    /* the budget reserves what a state can hold, the names kept for it
     * included */
    conf->reserve = tambex_server_policy_state_reserve(conf->policy)
                    + NGX_HTTP_TAMBEX_NAMES_MOST;

    return NGX_CONF_OK;
}


static ngx_int_t
ngx_http_tambex_init(ngx_conf_t *cf)
{
    /* The steps that can fail come before the header filter is installed, so nginx's filter chain
       is changed only once they have succeeded. The search for max_headers reports its problems as
       a warning and does not stop the configuration. */
    if (ngx_http_tambex_check_reasons(cf) != NGX_OK) {
        return NGX_ERROR;
    }

    ngx_http_tambex_find_max_headers(cf);

    if (ngx_http_tambex_request_init(cf) != NGX_OK) {
        return NGX_ERROR;
    }

    return ngx_http_tambex_filter_init(cf);
}

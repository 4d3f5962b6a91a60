/*
 * Where this nginx keeps the limit of its max_headers directive (Debian's,
 * 1000 header lines by default, which nginx applies to the lines it reads),
 * found as nginx finds a directive: the first loaded HTTP module with a
 * directive of that name, a number read from the configuration and at the
 * offset its command names. Builds without the directive have no such
 * limit; a directive of that name that cannot be read that way leaves the
 * limit unknown, and compressed requests are then refused.
 */


#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include "ngx_http_tambex.h"


typedef enum {
    NGX_HTTP_TAMBEX_MAX_HEADERS_NONE = 0,
    NGX_HTTP_TAMBEX_MAX_HEADERS_MAIN,
    NGX_HTTP_TAMBEX_MAX_HEADERS_SRV,
    NGX_HTTP_TAMBEX_MAX_HEADERS_UNREADABLE
} ngx_http_tambex_max_headers_e;


typedef struct {
    ngx_http_tambex_max_headers_e   where;
    ngx_uint_t                      ctx_index;
    ngx_uint_t                      offset;
} ngx_http_tambex_max_headers_t;


/*
 * Found at configuration (ngx_http_tambex_find_max_headers()), only read
 * by the workers; found again with every configuration the process reads.
 */
static ngx_http_tambex_max_headers_t  ngx_http_tambex_max_headers;

/*
 * Finds the max_headers directive as nginx's configuration parser finds a
 * directive: the first HTTP module, in nginx's module order, with a
 * command of that name. Its limit can be read when the command is a number
 * slot kept in the main or the server configuration of a module that
 * creates that configuration.
 */

void
ngx_http_tambex_find_max_headers(ngx_conf_t *cf)
{
    ngx_str_t                       name = ngx_string("max_headers");
    ngx_uint_t                      i;
    ngx_module_t                   *m;
    ngx_command_t                  *cmd;
    ngx_http_module_t              *ctx;
    ngx_http_tambex_max_headers_t  *mh;

    mh = &ngx_http_tambex_max_headers;
    ngx_memzero(mh, sizeof(ngx_http_tambex_max_headers_t));

    for (i = 0; cf->cycle->modules[i]; i++) {
        m = cf->cycle->modules[i];

        if (m->type != NGX_HTTP_MODULE || m->commands == NULL) {
            continue;
        }

        for (cmd = m->commands; cmd->name.len; cmd++) {
            if (cmd->name.len == name.len
                && ngx_strncmp(cmd->name.data, name.data, name.len) == 0)
            {
                goto found;
            }
        }
    }

    return;

found:

    ctx = m->ctx;
    mh->ctx_index = m->ctx_index;
    mh->offset = cmd->offset;
    mh->where = NGX_HTTP_TAMBEX_MAX_HEADERS_UNREADABLE;

    if (cmd->set == ngx_conf_set_num_slot && ctx != NULL) {

        if (cmd->conf == NGX_HTTP_MAIN_CONF_OFFSET
            && ctx->create_main_conf != NULL)
        {
            mh->where = NGX_HTTP_TAMBEX_MAX_HEADERS_MAIN;

        } else if (cmd->conf == NGX_HTTP_SRV_CONF_OFFSET
                   && ctx->create_srv_conf != NULL)
        {
            mh->where = NGX_HTTP_TAMBEX_MAX_HEADERS_SRV;
        }
    }

    if (mh->where == NGX_HTTP_TAMBEX_MAX_HEADERS_UNREADABLE) {
        ngx_conf_log_error(NGX_LOG_WARN, cf, 0,
                           "tambex: the \"max_headers\" directive of %s is "
                           "not a number kept in the main or server "
                           "configuration, so its limit cannot be applied "
                           "to expanded requests: compressed requests will "
                           "be refused", m->name);
    }
}


/*
 * The max_headers limit for `r`: NGX_OK with *limit, NGX_DECLINED when
 * this nginx has no such limit, NGX_ERROR when it has one that cannot be
 * read.
 */

ngx_int_t
ngx_http_tambex_max_headers_limit(ngx_http_request_t *r, ngx_uint_t *limit)
{
    void                           *conf;
    ngx_int_t                       value;
    ngx_http_tambex_max_headers_t  *mh;

    mh = &ngx_http_tambex_max_headers;

    switch (mh->where) {

    case NGX_HTTP_TAMBEX_MAX_HEADERS_NONE:
        return NGX_DECLINED;

    case NGX_HTTP_TAMBEX_MAX_HEADERS_MAIN:
        conf = r->main_conf[mh->ctx_index];
        break;

    case NGX_HTTP_TAMBEX_MAX_HEADERS_SRV:
        conf = r->srv_conf[mh->ctx_index];
        break;

    default:
        return NGX_ERROR;
    }

    if (conf == NULL) {
        return NGX_ERROR;
    }

    value = *(ngx_int_t *) ((char *) conf + mh->offset);

    /* a number left unset by its module: no limit was configured */
    if (value == NGX_CONF_UNSET) {
        return NGX_DECLINED;
    }

    if (value < 0) {
        return NGX_ERROR;
    }

    *limit = (ngx_uint_t) value;

    return NGX_OK;
}


/*
 * A max_headers directive kept in the http block's main configuration,
 * at an offset other than 0, as a build of nginx of another origin may
 * keep its limit. It only stores the number.
 */


#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>


typedef struct {
    ngx_flag_t   unused;
    ngx_int_t    max_headers;
} ngx_http_test_max_headers_main_conf_t;


static void *ngx_http_test_max_headers_create_main_conf(ngx_conf_t *cf);


static ngx_command_t  ngx_http_test_max_headers_main_commands[] = {

    { ngx_string("max_headers"),
      NGX_HTTP_MAIN_CONF|NGX_CONF_TAKE1,
      ngx_conf_set_num_slot,
      NGX_HTTP_MAIN_CONF_OFFSET,
      offsetof(ngx_http_test_max_headers_main_conf_t, max_headers),
      NULL },

      ngx_null_command
};


static ngx_http_module_t  ngx_http_test_max_headers_main_module_ctx = {
    NULL,                                  /* preconfiguration */
    NULL,                                  /* postconfiguration */
    ngx_http_test_max_headers_create_main_conf,
    NULL,                                  /* init main configuration */
    NULL,                                  /* create server configuration */
    NULL,                                  /* merge server configuration */
    NULL,                                  /* create location configuration */
    NULL                                   /* merge location configuration */
};


ngx_module_t  ngx_http_test_max_headers_main_module = {
    NGX_MODULE_V1,
    &ngx_http_test_max_headers_main_module_ctx,
    ngx_http_test_max_headers_main_commands,
    NGX_HTTP_MODULE,
    NULL, NULL, NULL, NULL, NULL, NULL, NULL,
    NGX_MODULE_V1_PADDING
};


static void *
ngx_http_test_max_headers_create_main_conf(ngx_conf_t *cf)
{
    ngx_http_test_max_headers_main_conf_t  *conf;

    conf = ngx_pcalloc(cf->pool, sizeof(ngx_http_test_max_headers_main_conf_t));
    if (conf == NULL) {
        return NULL;
    }

    conf->max_headers = NGX_CONF_UNSET;

    return conf;
}


/*
 * A max_headers directive of a module that creates no configuration to
 * keep it in: a limit that exists but cannot be read. (Setting it would
 * write through a null pointer, so the tests never do.)
 */


#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>


static ngx_command_t  ngx_http_test_max_headers_noconf_commands[] = {

    { ngx_string("max_headers"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_CONF_TAKE1,
      ngx_conf_set_num_slot,
      NGX_HTTP_SRV_CONF_OFFSET,
      0,
      NULL },

      ngx_null_command
};


static ngx_http_module_t  ngx_http_test_max_headers_noconf_module_ctx = {
    NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL
};


ngx_module_t  ngx_http_test_max_headers_noconf_module = {
    NGX_MODULE_V1,
    &ngx_http_test_max_headers_noconf_module_ctx,
    ngx_http_test_max_headers_noconf_commands,
    NGX_HTTP_MODULE,
    NULL, NULL, NULL, NULL, NULL, NULL, NULL,
    NGX_MODULE_V1_PADDING
};

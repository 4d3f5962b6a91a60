// The bundled page load (bench/page_load.txt): the requests a mobile
// browser makes for one page on one connection.

#ifndef NGINX_TESTS_PAGE_LOAD_FILE_H_
#define NGINX_TESTS_PAGE_LOAD_FILE_H_

#include <vector>

#include "host_stand_in/http_request_headers.h"

namespace tambex_nginx_test {

// The page's requests in order; empty when the file cannot be read.
std::vector<net::HttpRequestHeaders> ReadPageLoad();

}  // namespace tambex_nginx_test

#endif  // NGINX_TESTS_PAGE_LOAD_FILE_H_

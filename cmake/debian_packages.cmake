# Debian packages, built with `cpack -G DEB` from this build folder:
#
#   libnginx-mod-http-tambex  the nginx module and its load_module line, tied
#                             to the nginx-abi of the nginx it was built for
#   libtambex-server0         the shared server library
#   libtambex-server-dev      its headers, the static library, the CMake package
#   tambex-tools              tambex-replay, tambex-server, tambex-client,
#                             tambex-check
#
# A package whose pieces this build has not made (no nginx, no tools) is left
# out. Library and program dependencies come from dpkg-shlibdeps.

set(TAMBEX_PACKAGE_MAINTAINER "libtambex maintainers <maintainers@libtambex.invalid>"
  CACHE STRING "The Maintainer field of the Debian packages")

set(components server_runtime server_dev)
if(TAMBEX_NGINX_ABI)
  list(APPEND components nginx_module)
endif()
if(TAMBEX_TOOLS_PACKAGE)
  list(APPEND components tools)
endif()

# Every package carries the project's licence as its copyright file and a
# changelog in Debian's format, as Debian requires of each binary package.
set(package_docs ${CMAKE_BINARY_DIR}/debian-docs)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${package_docs}/changelog
  "tambex (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Built from the libtambex sources; CHANGELOG.md there has the changes.\n\n"
  " -- ${TAMBEX_PACKAGE_MAINTAINER}  ${changelog_date}\n")
find_program(TAMBEX_GZIP gzip)
if(TAMBEX_GZIP)
  execute_process(COMMAND ${TAMBEX_GZIP} -9nf ${package_docs}/changelog)
endif()

set(package_names
  server_runtime libtambex-server0
  server_dev libtambex-server-dev
  nginx_module libnginx-mod-http-tambex
  tools tambex-tools)
foreach(component ${components})
  list(FIND package_names ${component} at)
  math(EXPR at "${at} + 1")
  list(GET package_names ${at} package)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    RENAME copyright COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${package_docs}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  # Lintian overrides, each with its reason in the file.
  set(overrides ${PROJECT_SOURCE_DIR}/packaging/deb/${package}/lintian-overrides)
  if(EXISTS ${overrides})
    install(FILES ${overrides}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
      RENAME ${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()
set(package_files ${PROJECT_SOURCE_DIR}/packaging/deb)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_PACKAGE_NAME tambex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAMBEX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVER_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_SERVER_RUNTIME_DESCRIPTION
  "header compression for HTTP/1.1, server library
libtambex_server keeps the server's end of the tambex protocol, which lets
a browser send a request's repeated header lines as short ids: one state
per client connection, with a C++ and a C interface.")
# The shlibs file names this package for the soname (any later version with
# it will do); ldconfig runs on install through the trigger. Only the server
# library has a versioned soname, so it is the only one in a shlibs file.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_SERVER_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${package_files}/libtambex-server0/triggers)

set(CPACK_DEBIAN_SERVER_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_SERVER_DEV_PACKAGE_DEPENDS
  "libtambex-server0 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_SERVER_DEV_DESCRIPTION
  "header compression for HTTP/1.1, server library (development files)
The headers of libtambex_server, its static library (position independent,
for a server module's shared object) and the CMake package:
find_package(tambex) gives tambex::server and tambex::server_shared.")

set(CPACK_DEBIAN_NGINX_MODULE_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_NGINX_MODULE_PACKAGE_DEPENDS ${TAMBEX_NGINX_ABI})
set(CPACK_DEBIAN_NGINX_MODULE_PACKAGE_CONTROL_EXTRA
  ${package_files}/libnginx-mod-http-tambex/postinst
  ${package_files}/libnginx-mod-http-tambex/prerm
  ${package_files}/libnginx-mod-http-tambex/postrm)
set(CPACK_COMPONENT_NGINX_MODULE_DESCRIPTION
  "header compression for HTTP/1.1, nginx module
ngx_http_tambex_module speaks the server's end of the tambex protocol in
nginx: it expands a compressed request's header ids before any other module
sees the request. Enabled on installation; the directive tambex turns it on
for a server or location.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "header compression for HTTP/1.1, replay and test tools
tambex-replay replays recorded traffic through the plug-in and a server and
counts the header bytes against plain HTTP/1.1 and HPACK; tambex-server is the
reference HTTP/1.1 server that echoes requests; tambex-client fetches paths
through the plug-in; tambex-check runs the server-side contract's numbered
cases against any server that speaks the protocol. The plug-in and the stand-in host it runs on come along
in a private folder.")

include(CPack)

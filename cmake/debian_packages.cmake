# Debian packages, built with `cpack -G DEB` from this build folder:
#
#   libnginx-mod-http-tambex  the nginx module and its load_module line, tied
#                             to the nginx-abi of the nginx it was built for
#   libapache2-mod-tambex     the Apache httpd module and its LoadModule line,
#                             for httpd's module ABI (apache2-api-20120211)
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
if(TAMBEX_APACHE_PACKAGE)
  list(APPEND components apache_module)
endif()
if(TAMBEX_TOOLS_PACKAGE)
  list(APPEND components tools)
endif()

# Every package carries the project's licence as its copyright file and a
# changelog in Debian's format, as Debian requires of each binary package.
# The changelog is dated from the commit the sources come from
# (cmake/source_date_epoch.cmake, which cpack also reads for the packages'
# file times), written when the package is made, so that two packages of one
# commit are byte for byte the same.
set(TAMBEX_CHANGELOG_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake)
find_program(TAMBEX_GZIP gzip REQUIRED)
find_package(Git QUIET)

set(package_names
  server_runtime libtambex-server0
  server_dev libtambex-server-dev
  nginx_module libnginx-mod-http-tambex
  apache_module libapache2-mod-tambex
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
  install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\"
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DGIT=${GIT_EXECUTABLE}
      -DGZIP=${TAMBEX_GZIP} -DVERSION=${PROJECT_VERSION}
      \"-DMAINTAINER=${TAMBEX_PACKAGE_MAINTAINER}\"
      \"-DOUTPUT=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}/changelog.gz\"
      -P \"${TAMBEX_CHANGELOG_SCRIPT}\" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"the changelog of ${package} could not be written\")
    endif()" COMPONENT ${component} EXCLUDE_FROM_ALL)
  # Lintian overrides, each with its reason in the file.
  set(overrides ${PROJECT_SOURCE_DIR}/packaging/deb/${package}/lintian-overrides)
  if(EXISTS ${overrides})
    install(FILES ${overrides}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
      RENAME ${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()
set(package_files ${PROJECT_SOURCE_DIR}/packaging/deb)

# Each package's Section and its Multi-Arch field, as Debian's packages of
# the same kind have them (a library "same", a program or an nginx module
# "foreign"). CPack 3.25 has no setting for Multi-Arch; it writes the
# Section value as given, so the field goes in as a line after it.
macro(tambex_debian_section component section multi_arch)
  set(CPACK_DEBIAN_${component}_PACKAGE_SECTION
    "${section}\nMulti-Arch: ${multi_arch}")
endmacro()

set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/debian_cpack_options.cmake)
set(CPACK_TAMBEX_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_TAMBEX_GIT "${GIT_EXECUTABLE}")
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

tambex_debian_section(SERVER_RUNTIME libs same)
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
# The symbols file names the version that brought each symbol, so that a
# program built against this version asks for no more than it needs.
# packaging/deb/libtambex-server0/symbols lists the symbols of released
# versions; dpkg-gensymbols adds any new one with this version and fails
# the build when one of them is gone (an ABI break).
set(symbols_template ${package_files}/libtambex-server0/symbols)
set(symbols ${symbols_template})
find_program(TAMBEX_DPKG_GENSYMBOLS dpkg-gensymbols)
if(TAMBEX_DPKG_GENSYMBOLS)
  set(symbols_dir ${CMAKE_BINARY_DIR}/debian-symbols)
  set(symbols ${symbols_dir}/symbols)
  file(WRITE ${symbols_dir}/debian/control
    "Source: tambex\n\nPackage: libtambex-server0\nArchitecture: any\n")
  add_custom_command(OUTPUT ${symbols}
    COMMAND ${TAMBEX_DPKG_GENSYMBOLS} -q -c1 -v${PROJECT_VERSION}
            -plibtambex-server0 -P${symbols_dir}
            -e$<TARGET_FILE:tambex_server_shared> -I${symbols_template}
            -O${symbols}
    WORKING_DIRECTORY ${symbols_dir}
    DEPENDS tambex_server_shared ${symbols_template}
    COMMENT "The symbols file of libtambex-server0"
    VERBATIM)
  add_custom_target(tambex_debian_symbols ALL DEPENDS ${symbols})
endif()
set(CPACK_DEBIAN_SERVER_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${package_files}/libtambex-server0/triggers ${symbols})

tambex_debian_section(SERVER_DEV libdevel same)
set(CPACK_DEBIAN_SERVER_DEV_PACKAGE_DEPENDS
  "libtambex-server0 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_SERVER_DEV_DESCRIPTION
  "header compression for HTTP/1.1, server library (development files)
The headers of libtambex_server, its static library (position independent,
for a server module's shared object), the CMake package (find_package(tambex)
gives tambex::server and tambex::server_shared) and the pkg-config file
tambex_server.")

# The static library as Debian ships one: without debug information.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
      --remove-section=.comment --remove-section=.note
      --enable-deterministic-archives
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libtambex_server.a\")
  endif()" COMPONENT server_dev EXCLUDE_FROM_ALL)

# pkg-config's view of the server library: `pkg-config --libs tambex_server`
# links the shared library, `--static` the static one with the C++ runtime
# it needs, which a C program's link does not bring.
# The prefix is the one installed into (/usr in the package).
configure_file(${PROJECT_SOURCE_DIR}/cmake/tambex_server.pc.in
  ${CMAKE_BINARY_DIR}/tambex_server.pc.in @ONLY)
install(CODE "
  file(READ \"${CMAKE_BINARY_DIR}/tambex_server.pc.in\" pc)
  string(REPLACE \"%PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/tambex_server.pc\" \"\${pc}\")
  " COMPONENT server_dev)

tambex_debian_section(NGINX_MODULE httpd foreign)
set(CPACK_DEBIAN_NGINX_MODULE_PACKAGE_DEPENDS ${TAMBEX_NGINX_ABI})
set(CPACK_DEBIAN_NGINX_MODULE_PACKAGE_RECOMMENDS nginx)
set(CPACK_DEBIAN_NGINX_MODULE_PACKAGE_CONTROL_EXTRA
  ${package_files}/libnginx-mod-http-tambex/postinst
  ${package_files}/libnginx-mod-http-tambex/prerm
  ${package_files}/libnginx-mod-http-tambex/postrm)
set(CPACK_COMPONENT_NGINX_MODULE_DESCRIPTION
  "header compression for HTTP/1.1, nginx module
ngx_http_tambex_module speaks the server's end of the tambex protocol in
nginx: it expands a compressed request's header ids before any other module
sees the request. Enabled on installation; the directive tambex turns it on
for an http or server block. The directives and variables are described in
/usr/share/doc/libnginx-mod-http-tambex/directives.md.gz.")

# As Debian's own libapache2-mod-* packages: the ABI package of the httpd
# it was built for, and the enmod/dismod snippets dh_apache2 writes.
tambex_debian_section(APACHE_MODULE httpd foreign)
set(CPACK_DEBIAN_APACHE_MODULE_PACKAGE_DEPENDS apache2-api-20120211)
set(CPACK_DEBIAN_APACHE_MODULE_PACKAGE_CONTROL_EXTRA
  ${package_files}/libapache2-mod-tambex/postinst
  ${package_files}/libapache2-mod-tambex/prerm
  ${package_files}/libapache2-mod-tambex/postrm
  ${package_files}/libapache2-mod-tambex/conffiles)
set(CPACK_COMPONENT_APACHE_MODULE_DESCRIPTION
  "header compression for HTTP/1.1, Apache httpd module
mod_tambex speaks the server's end of the tambex protocol in Apache httpd:
it expands a compressed request's header ids before access control,
rewriting and proxying see the request. Enabled on installation (a2enmod
tambex); the directive Tambex turns it on for a server or virtual host. The
directives are described in
/usr/share/doc/libapache2-mod-tambex/directives.md.gz.")

tambex_debian_section(TOOLS net foreign)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "header compression for HTTP/1.1, replay and test tools
tambex-replay replays recorded traffic through the plug-in and a server and
counts the header bytes against plain HTTP/1.1 and HPACK; tambex-server is the
reference HTTP/1.1 server that echoes requests; tambex-client fetches paths
through the plug-in; tambex-check runs the server-side contract's numbered
cases against any server that speaks the protocol. The plug-in and the
stand-in host it runs on come along in a private folder.")

# As Debian strips its binaries: without the compiler's .comment and .note
# sections, which CMake's strip leaves. Runs after every other install rule
# of the component, on each ELF file it installed.
foreach(component ${components})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      file(GLOB_RECURSE files \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*\")
      foreach(file \${files})
        if(IS_SYMLINK \"\${file}\")
          continue()
        endif()
        file(READ \"\${file}\" magic LIMIT 4 HEX)
        if(magic STREQUAL \"7f454c46\")
          execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
            --remove-section=.note \"\${file}\" RESULT_VARIABLE status)
          if(NOT status EQUAL 0)
            message(FATAL_ERROR \"objcopy failed on \${file}\")
          endif()
        endif()
      endforeach()
    endif()" COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)

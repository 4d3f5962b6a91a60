# Installs the build into a fresh prefix as an integrator would, checks that
# exactly the plug-in, the contract headers, the server library with its
# headers and the CMake package are there, builds a project that finds the
# package, and runs its server programs (static and shared library).
#
# Run with cmake -P and -DBUILD_DIR, -DPREFIX, -DLIBDIR, -DCONSUMER_SOURCE,
# -DCONSUMER_BUILD, -DGENERATOR, -DMAKE_PROGRAM, -DCXX, -DVERSION, -DMAJOR
# and -DCXX_FLAGS (the build's sanitizer flags, which a program linking the
# static server library needs too).

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
endfunction()

file(REMOVE_RECURSE ${PREFIX} ${CONSUMER_BUILD})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX}
     ${PREFIX}/*)
list(SORT installed)
# The exported targets come with one file per configuration installed.
list(FILTER installed EXCLUDE REGEX
     "^${LIBDIR}/cmake/tambex/tambex(Server)?Targets-[a-z]+\\.cmake$")
set(expected
  include/base/memory/ref_counted.h
  include/net/tambex/http_header_functions.h
  include/net/tambex/i_tambex_manager.h
  include/net/tambex/tambex_plugin.h
  include/tambex_server/header.h
  include/tambex_server/policy.h
  include/tambex_server/server_connection.h
  include/tambex_server/tambex_server.h
  ${LIBDIR}/cmake/tambex/tambexConfig.cmake
  ${LIBDIR}/cmake/tambex/tambexConfigVersion.cmake
  ${LIBDIR}/cmake/tambex/tambexServerTargets.cmake
  ${LIBDIR}/cmake/tambex/tambexTargets.cmake
  ${LIBDIR}/libtambex.so
  ${LIBDIR}/libtambex_server.a
  ${LIBDIR}/libtambex_server.so
  ${LIBDIR}/libtambex_server.so.${MAJOR}
  ${LIBDIR}/libtambex_server.so.${VERSION}
  ${LIBDIR}/pkgconfig/tambex_server.pc)
list(SORT expected)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR
          "installed files:\n  ${installed}\nexpected:\n  ${expected}")
endif()

run("configuring a project that finds the package"
    ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${CONSUMER_BUILD}
    -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${PREFIX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DEXPECTED_PLUGIN=${PREFIX}/${LIBDIR}/libtambex.so)
run("building it" ${CMAKE_COMMAND} --build ${CONSUMER_BUILD})
foreach(program server_offer server_shared_offer)
  run("running ${program}" ${CONSUMER_BUILD}/${program})
endforeach()

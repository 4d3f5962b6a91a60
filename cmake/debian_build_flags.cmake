# Debian's build flags (dpkg-buildflags with every hardening feature on, as
# Debian's own packages are built): stack protector, fortified functions,
# format checks, read-only relocations bound at load time (-z relro -z now).
# They apply to everything this build compiles and links, so every binary
# the Debian packages ship carries them; the nginx module's build gets them
# through TAMBEX_DEBIAN_CFLAGS and TAMBEX_DEBIAN_LDFLAGS. The optimisation
# and debug levels stay the build type's.
#
# On by default where dpkg-buildflags exists, in builds for this machine
# without sanitizers or fuzzers (whose runtimes replace what fortify checks).

find_program(TAMBEX_DPKG_BUILDFLAGS dpkg-buildflags)
set(debian_flags_default OFF)
if(TAMBEX_DPKG_BUILDFLAGS AND TAMBEX_NATIVE_PACKAGES AND NOT TAMBEX_SANITIZE
   AND NOT TAMBEX_BUILD_FUZZ)
  set(debian_flags_default ON)
endif()
option(TAMBEX_DEBIAN_BUILD_FLAGS "Compile and link with Debian's build flags"
  ${debian_flags_default})

set(TAMBEX_DEBIAN_CFLAGS "")
set(TAMBEX_DEBIAN_LDFLAGS "")
if(TAMBEX_DEBIAN_BUILD_FLAGS)
  if(NOT TAMBEX_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "TAMBEX_DEBIAN_BUILD_FLAGS needs dpkg-buildflags (Debian: dpkg-dev)")
  endif()
  # The flags of one kind, without the optimisation and debug levels. Run in
  # the source folder, so that -ffile-prefix-map maps it to ".".
  function(tambex_debian_flags kind out)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${TAMBEX_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O[0-9s]?|g[0-9]?)$")
    # Paths in the tree as the project's own -fmacro-prefix-map writes them
    # ("src/k_tambex_manager.cc"), not "./src/...".
    list(TRANSFORM flags REPLACE "^-ffile-prefix-map=(.*)=\\.$"
         "-ffile-prefix-map=\\1/=")
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
  tambex_debian_flags(CPPFLAGS cppflags)
  tambex_debian_flags(CXXFLAGS cxxflags)
  tambex_debian_flags(CFLAGS cflags)
  tambex_debian_flags(LDFLAGS ldflags)
  # glibc's fortified functions need an optimised build.
  list(TRANSFORM cppflags REPLACE "^(-D_FORTIFY_SOURCE=.*)$"
       "$<$<NOT:$<CONFIG:Debug>>:\\1>")
  # The build folder, named in debug information, maps to "." (after the
  # source folder's map, which would otherwise name it): the build ids of
  # two builds of one commit in two folders are the same.
  set(build_map -fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)
  add_compile_options(${cppflags} ${cxxflags} ${build_map})
  add_link_options(${ldflags})
  tambex_debian_flags(CPPFLAGS module_cppflags)
  string(JOIN " " TAMBEX_DEBIAN_CFLAGS ${cflags} ${module_cppflags} ${build_map})
  string(JOIN " " TAMBEX_DEBIAN_LDFLAGS ${ldflags})
  message(STATUS "Debian build flags: ${cppflags} ${cxxflags}; linker: ${ldflags}")
endif()

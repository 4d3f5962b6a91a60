# No program or library of the build has an empty entry in its search path
# (RUNPATH or RPATH): the loader reads one as the current folder.
#
# Run with cmake -P, -DBUILD_DIR and -DREADELF.

file(GLOB_RECURSE files LIST_DIRECTORIES false ${BUILD_DIR}/*)
set(checked 0)
set(bad)
foreach(file IN LISTS files)
  # ELF files only, the build's own: not CMake's scratch folders, nor what
  # other tests install and package while this one runs.
  if(IS_SYMLINK ${file} OR
     file MATCHES "/CMakeFiles/|/tests/packages/|/tests/install-|\\.(o|a|c|cc|h|txt|cmake|json|log|ninja)$")
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic
                  ERROR_QUIET)
  string(REGEX MATCHALL "(RUNPATH|RPATH)[^\n]*\\[[^]\n]*\\]" paths "${dynamic}")
  foreach(path IN LISTS paths)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" path "${path}")
    if(path STREQUAL "" OR path MATCHES "^:|::|:$")
      list(APPEND bad "${file}: [${path}]")
    endif()
  endforeach()
endforeach()
if(bad)
  string(REPLACE ";" "\n  " bad "${bad}")
  message(FATAL_ERROR "search paths with an empty entry:\n  ${bad}")
endif()
message(STATUS "${checked} ELF files, no empty search path entry")

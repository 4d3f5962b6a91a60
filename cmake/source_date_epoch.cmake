# Sets the environment's SOURCE_DATE_EPOCH, unless it is set already, to the
# time of the commit the sources come from (git's HEAD in `tambex_source`),
# else to the modification time of CHANGELOG.md. Dates and file times in the
# packages come from it, so two packages of one commit are the same.
#
# Input: tambex_source (the source folder), tambex_git (git, may be empty).

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(tambex_epoch "")
  if(tambex_git)
    execute_process(COMMAND ${tambex_git} -C ${tambex_source} log -1 --format=%ct
      OUTPUT_VARIABLE tambex_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE tambex_status ERROR_QUIET)
    if(NOT tambex_status EQUAL 0)
      set(tambex_epoch "")
    endif()
  endif()
  if(tambex_epoch STREQUAL "")
    file(TIMESTAMP ${tambex_source}/CHANGELOG.md tambex_epoch "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${tambex_epoch})
endif()

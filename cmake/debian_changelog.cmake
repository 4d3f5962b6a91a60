# Writes a package's changelog.gz in Debian's format, dated from the commit
# the sources come from (source_date_epoch.cmake).
# gzip -n keeps no name or time, so the file depends on the sources alone.
#
#   cmake -DSOURCE_DIR=... -DGIT=... -DGZIP=... -DVERSION=... -DMAINTAINER=...
#         -DOUTPUT=.../changelog.gz -P debian_changelog.cmake

set(tambex_source ${SOURCE_DIR})
set(tambex_git ${GIT})
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)

get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
string(REGEX REPLACE "\\.gz$" "" text_file ${OUTPUT})
file(WRITE ${text_file}
  "tambex (${VERSION}) unstable; urgency=medium\n\n"
  "  * Built from the libtambex sources; CHANGELOG.md there has the changes.\n\n"
  " -- ${MAINTAINER}  ${date}\n")
execute_process(COMMAND ${GZIP} -9nf ${text_file} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${text_file}")
endif()

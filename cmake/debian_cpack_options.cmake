# Read by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE):
# file times in the packages and the changelogs' date come from the commit.
set(tambex_source ${CPACK_TAMBEX_SOURCE_DIR})
set(tambex_git ${CPACK_TAMBEX_GIT})
include(${CPACK_TAMBEX_SOURCE_DIR}/cmake/source_date_epoch.cmake)

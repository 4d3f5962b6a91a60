# The check of our Android declarations against AOSP's rejects a difference:
# compiles tests/host/android_declarations_check.cc against copies of our headers,
# unchanged (which must compile) and with one declaration changed at a time
# (which must not).
#
# Run with cmake -P and -DCXX, -DSOURCE_DIR, -DWORK_DIR and -DINCLUDES (the
# check's include folders, AOSP's first, separated by '|').

# Each row: header under host/include | text of ours | its replacement.
set(mutations
  "android/log.h|LOG_ID_SYSTEM = 3|LOG_ID_SYSTEM = 4"
  "android/log.h|ANDROID_LOG_DEBUG = 3|ANDROID_LOG_DEBUG = 2"
  "android/log.h|int __android_log_buf_print(int bufID|long __android_log_buf_print(int bufID"
  "android/log.h|const char* tag,|char* tag,"
  "cutils/properties.h|PROPERTY_VALUE_MAX 92|PROPERTY_VALUE_MAX 91"
  "cutils/properties.h|const char* default_value|char* default_value")

string(REPLACE "|" ";" include_dirs "${INCLUDES}")
set(flags -std=c++17 -fsyntax-only)
foreach(dir ${include_dirs})
  list(APPEND flags -I${dir})
endforeach()

# Lays out the check and our headers under WORK_DIR/<name>, with `from`
# replaced by `to` in `header` (nothing replaced when `header` is empty),
# and sets `compiled` to whether the check compiles.
function(try_check name header from to)
  set(tree ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${tree})
  file(COPY ${SOURCE_DIR}/tests/host/android_declarations_check.cc
       DESTINATION ${tree}/tests/host)
  foreach(file android/log.h cutils/properties.h)
    file(READ ${SOURCE_DIR}/host/include/${file} text)
    if(file STREQUAL header)
      string(FIND "${text}" "${from}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "${header} has no '${from}' to change")
      endif()
      string(REPLACE "${from}" "${to}" text "${text}")
    endif()
    file(WRITE ${tree}/host/include/${file} "${text}")
  endforeach()
  execute_process(
    COMMAND ${CXX} ${flags} ${tree}/tests/host/android_declarations_check.cc
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0)
    set(compiled TRUE PARENT_SCOPE)
  else()
    set(compiled FALSE PARENT_SCOPE)
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

try_check(unchanged "" "" "")
if(NOT compiled)
  message(FATAL_ERROR "the check fails on our headers as they are:\n${output}")
endif()
set(index 0)
set(missed "")
foreach(row ${mutations})
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 header)
  list(GET fields 1 from)
  list(GET fields 2 to)
  try_check(mutation-${index} ${header} "${from}" "${to}")
  if(compiled)
    string(APPEND missed "\n  ${header}: '${from}' -> '${to}'")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
if(missed)
  message(FATAL_ERROR "the check let these differences through:${missed}")
endif()

# Script mode: writes build_stamp.h only when its content changes, so a
# rebuild without a new commit recompiles nothing.
if(NOT VERSION)
  execute_process(COMMAND git -C ${SRC} log -1 --format=%cd --date=format:%Y.%m.%d
                  OUTPUT_VARIABLE VERSION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT VERSION)
    string(TIMESTAMP VERSION "%Y.%m.%d" UTC)
  endif()
endif()
if(NOT COMMIT)
  execute_process(COMMAND git -C ${SRC} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT COMMIT)
    set(COMMIT "unknown")
  endif()
endif()
set(content "#pragma once\n#define OSTREL_BUILD_VERSION \"${VERSION}\"\n#define OSTREL_BUILD_COMMIT \"${COMMIT}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE ${OUT} "${content}")
endif()

# Script mode: writes build_stamp.h only when its content changes, so a
# rebuild without a new commit recompiles nothing.
# The version is the commit's date and a serial: the how-manieth commit of
# that day it is on the way to it (first parents only), so that every
# release of one day carries a version of its own, greater than the one
# before ("2026.12.17.3").
if(NOT VERSION)
  execute_process(COMMAND git -C ${SRC} log --first-parent -n 1000 --format=%cd --date=format:%Y.%m.%d
                  OUTPUT_VARIABLE days OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND days)
    string(REPLACE "\n" ";" days "${days}")
    list(GET days 0 day)
    set(serial 0)
    foreach(d IN LISTS days)
      if(NOT d STREQUAL day)
        break()
      endif()
      math(EXPR serial "${serial} + 1")
    endforeach()
    set(VERSION "${day}.${serial}")
  else()
    string(TIMESTAMP VERSION "%Y.%m.%d" UTC)
  endif()
endif()
# The same as four whole numbers for the Windows version block
# ("2026,12,17,3"); missing parts are 0.
string(REPLACE "." ";" parts "${VERSION}")
set(numbers "")
foreach(i RANGE 3)
  list(LENGTH parts n)
  set(p 0)
  if(i LESS n)
    list(GET parts ${i} p)
    if(NOT p MATCHES "^[0-9]+$")
      set(p 0)
    endif()
    string(REGEX REPLACE "^0+([0-9])" "\\1" p "${p}")  # "08" would read as octal
  endif()
  list(APPEND numbers ${p})
endforeach()
string(REPLACE ";" "," FILE_VERSION "${numbers}")
if(NOT COMMIT)
  execute_process(COMMAND git -C ${SRC} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT COMMIT)
    set(COMMIT "unknown")
  endif()
endif()
set(content "#pragma once\n#define OSTREL_BUILD_VERSION \"${VERSION}\"\n#define OSTREL_BUILD_COMMIT \"${COMMIT}\"\n#define OSTREL_FILE_VERSION ${FILE_VERSION}\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE ${OUT} "${content}")
endif()

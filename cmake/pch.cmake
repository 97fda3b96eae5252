# Precompiled headers. Most of a clean build's parse time went into the same
# outside headers (the standard library, fmt, GoogleTest) read again by every
# file, so they are compiled once per flavour and every library, test and
# benchmark program made by the helpers in ostrel.cmake reuses that copy.
#
#   ostrel_use_pch(TARGET FLAVOUR LIBS...)   FLAVOUR is "lib" or "test"
#
# Only outside headers go in: a change to our own headers never rebuilds a
# precompiled header, and nothing of ours becomes visible to a file that did
# not include it. Configure with -DOSTREL_PCH=OFF to check that every file
# still includes what it uses. A target whose flags differ from its flavour's
# owner (a sanitizer, position-independent code) still builds: the compiler
# refuses the stale copy with a warning and reads the headers as text.

option(OSTREL_PCH "compile the common outside headers once and share them" ON)

set(OSTREL_PCH_LIB_HEADERS
  <algorithm> <array> <atomic> <cerrno> <charconv> <chrono> <condition_variable>
  <cstddef> <cstdint> <cstdlib> <cstring> <expected> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <ostream> <set> <sstream>
  <string> <string_view> <thread> <utility> <variant> <vector>
  <fmt/format.h>)
set(OSTREL_PCH_TEST_HEADERS ${OSTREL_PCH_LIB_HEADERS} <gtest/gtest.h>)

# One owner per flavour: a tiny object library with exactly the flags and
# outside libraries its users share, so the copy does not depend on which
# package happens to be configured first.
function(_ostrel_pch_owner flavour)
  set(owner ostrel_pch_${flavour})
  set(source ${CMAKE_BINARY_DIR}/generated/pch/${flavour}.cc)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Owns the shared precompiled headers of this flavour.\n")
  endif()
  add_library(${owner} OBJECT ${source})
  target_link_libraries(${owner} PRIVATE ${ARGN})
  string(TOUPPER ${flavour} upper)
  target_precompile_headers(${owner} PRIVATE ${OSTREL_PCH_${upper}_HEADERS})
endfunction()

if(OSTREL_PCH)
  _ostrel_pch_owner(lib fmt::fmt)
  _ostrel_pch_owner(test fmt::fmt GTest::gtest GTest::gmock Threads::Threads)
  ostrel_test_flags(ostrel_pch_test)
endif()

# Outside libraries that bring compile options of their own (GTK's -pthread,
# which defines _REENTRANT) would make the compiler refuse the shared copy, so
# a target using one, or a package of ours that does, goes without it. LIBS
# are the libraries the target links (ostrel_NAME for our packages).
function(ostrel_use_pch target flavour)
  if(NOT OSTREL_PCH)
    return()
  endif()
  foreach(lib ${ARGN})
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(without ${lib} OSTREL_WITHOUT_PCH)
    get_target_property(options ${lib} INTERFACE_COMPILE_OPTIONS)
    if(NOT options)
      set(options "")
    endif()
    list(FILTER options EXCLUDE REGEX "^-D")
    if(without OR options)
      set_target_properties(${target} PROPERTIES OSTREL_WITHOUT_PCH TRUE)
      return()
    endif()
  endforeach()
  target_precompile_headers(${target} REUSE_FROM ostrel_pch_${flavour})
endfunction()

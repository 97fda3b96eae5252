# Helpers every package's CMakeLists.txt uses.
#
#   ostrel_library(NAME SOURCES a.cc b.cc DEPS base platform LIBS fmt::fmt)
#     builds the static library ostrel_NAME; DEPS name other packages,
#     LIBS name outside libraries.
#   ostrel_test(NAME SOURCES a_test.cc DEPS dbf)
#     builds the GoogleTest program NAME_test and registers it with CTest
#     (not with NO_CTEST: a program another build's suite runs).
#   ostrel_bench(NAME SOURCES a_bench.cc DEPS dbf)
#     builds the Google Benchmark program NAME_bench (not run by CTest).
# Test and benchmark programs also link the doubles of src/testing.
# All three share the precompiled outside headers of cmake/pch.cmake.

# Adds every immediate subfolder of DIR (relative to the calling folder) that
# has a CMakeLists.txt, and looks on into those that have none (tests/apps
# only groups the programs' suites), so a new package or suite needs no edit
# outside its own folder. On Windows only the folders of OSTREL_WINDOWS_DIRS
# are added.
function(ostrel_add_subdirs dir)
  get_filename_component(base ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ABSOLUTE)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${base} ${base}/*)
  list(SORT children)
  foreach(child ${children})
    if(NOT IS_DIRECTORY ${base}/${child})
      continue()
    endif()
    if(NOT EXISTS ${base}/${child}/CMakeLists.txt)
      ostrel_add_subdirs(${dir}/${child})
      continue()
    endif()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${base}/${child})
    if(WIN32 AND (NOT rel IN_LIST OSTREL_WINDOWS_DIRS OR rel IN_LIST OSTREL_LINUX_ONLY))
      continue()
    endif()
    add_subdirectory(${base}/${child})
  endforeach()
endfunction()

function(_ostrel_deps target)
  foreach(dep ${ARGN})
    target_link_libraries(${target} PUBLIC ostrel_${dep})
  endforeach()
endfunction()

# The targets behind DEPS names, for ostrel_use_pch.
function(_ostrel_dep_targets out)
  set(targets "")
  foreach(dep ${ARGN})
    list(APPEND targets ostrel_${dep})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(ostrel_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_library(ostrel_${name} STATIC ${A_SOURCES})
  target_include_directories(ostrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  _ostrel_deps(ostrel_${name} ${A_DEPS})
  target_link_libraries(ostrel_${name} PUBLIC ${A_LIBS})
  _ostrel_dep_targets(deps ${A_DEPS})
  ostrel_use_pch(ostrel_${name} lib ${deps} ${A_LIBS})
endfunction()

# The test programs' own files carry line tables only: a failure or a
# backtrace still names file, line and function, while full debug info for
# GoogleTest's templates cost more than any other step of compiling them.
# The libraries under test keep full debug info.
set(OSTREL_TEST_DEBUG_FLAG -g1 CACHE STRING
    "debug-info flag of the test programs' own files in RelWithDebInfo builds (-g for full)")
function(ostrel_test_flags target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:${OSTREL_TEST_DEBUG_FLAG}>")
endfunction()

# A test or benchmark program's files are compiled a few at a time as one
# unit: most of their cost is the same GoogleTest and standard templates
# instantiated again in every file.
set(OSTREL_TEST_UNITY_BATCH 6 CACHE STRING "test files compiled as one unit (0: one file each)")
function(_ostrel_unity target)
  if(OSTREL_TEST_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OSTREL_TEST_UNITY_BATCH})
  endif()
endfunction()

function(ostrel_test name)
  cmake_parse_arguments(A "NO_CTEST" "" "SOURCES;DEPS;LIBS" ${ARGN})
  list(APPEND A_DEPS testing)
  add_executable(${name}_test ${A_SOURCES})
  _ostrel_unity(${name}_test)
  target_include_directories(${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  _ostrel_deps(${name}_test ${A_DEPS})
  target_link_libraries(${name}_test PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(WIN32)
    ostrel_windows_resources(${name}_test)
  endif()
  if(NOT A_NO_CTEST)
    add_test(NAME ${name} COMMAND ${name}_test)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TZ=UTC;OSTREL_TEST_SRCDIR=${PROJECT_SOURCE_DIR}")
  endif()
  ostrel_test_flags(${name}_test)
  _ostrel_dep_targets(deps ${A_DEPS})
  ostrel_use_pch(${name}_test test ${deps} ${A_LIBS})
endfunction()

function(ostrel_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  list(APPEND A_DEPS testing)
  add_executable(${name}_bench ${A_SOURCES})
  _ostrel_unity(${name}_bench)
  target_include_directories(${name}_bench PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  _ostrel_deps(${name}_bench ${A_DEPS})
  target_link_libraries(${name}_bench PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  _ostrel_dep_targets(deps ${A_DEPS})
  ostrel_use_pch(${name}_bench lib ${deps} ${A_LIBS})
endfunction()

# The .cc files of the calling folder, for packages whose sources several
# people add to at once. Platform variants of other systems are left out:
# name_linux.cc builds on Linux, name_windows.cc on Windows, and a test file
# that only makes sense on Linux is named name_linux_test.cc.
function(ostrel_sources out)
  file(GLOB files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(WIN32)
    list(FILTER files EXCLUDE REGEX "_linux(_test)?\\.cc$")
  else()
    list(FILTER files EXCLUDE REGEX "_windows(_test)?\\.cc$")
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Build version (a dotted date) and build commit (short revision), taken from
# git when the tree is a checkout and falling back to the build date and
# "unknown" otherwise. OSTREL_VERSION and OSTREL_COMMIT override both.
set(OSTREL_VERSION "" CACHE STRING "build version, a dotted date; empty takes it from git")
set(OSTREL_COMMIT "" CACHE STRING "build commit; empty takes it from git")
add_custom_target(ostrel_version_stamp
  COMMAND ${CMAKE_COMMAND}
          -DSRC=${PROJECT_SOURCE_DIR} -DOUT=${CMAKE_BINARY_DIR}/generated/build_stamp.h
          -DVERSION=${OSTREL_VERSION} -DCOMMIT=${OSTREL_COMMIT}
          -P ${PROJECT_SOURCE_DIR}/cmake/stamp.cmake
  BYPRODUCTS ${CMAKE_BINARY_DIR}/generated/build_stamp.h
  COMMENT "stamping build version")

# Cross build for 64-bit Windows with mingw-w64 (posix threads), linked
# statically so a program needs no DLL beyond the system's own. Tests run
# through Wine (scripts/wine-run), so ctest works as on Linux.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# OSTREL_THIRD_PARTY names the folder scripts/setup-windows filled with the
# libraries Debian does not ship for mingw (default: third_party in the
# build folder); OSTREL_WINEPREFIX the build's own Wine prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_ASM_COMPILER ${triple}-gcc-posix)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")

# The build folder is not known while try_compile projects read this file,
# so the chosen folders are handed to them.
if(NOT OSTREL_THIRD_PARTY)
  set(OSTREL_THIRD_PARTY ${CMAKE_BINARY_DIR}/third_party/prefix)
endif()
if(NOT OSTREL_WINEPREFIX)
  set(OSTREL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OSTREL_THIRD_PARTY OSTREL_WINEPREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${OSTREL_THIRD_PARTY})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# Windows 10 and later; the C runtime and libstdc++/winpthread linked in.
# Sections lie in the file at page boundaries, as they do in memory: Wine
# maps such a section from the file as it is needed, but reads one that
# lies elsewhere into memory whole when the program starts, and which of a
# program's debugging sections happened to lie well then changed its
# memory by a hundred megabytes from one build to the next.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--file-alignment=4096")

get_filename_component(_ostrel_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${OSTREL_WINEPREFIX} ${_ostrel_root}/scripts/wine-run)

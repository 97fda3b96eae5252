# The Windows build's own settings (the toolchain is cmake/mingw-w64.cmake).
#
#   ostrel_windows_resources(TARGET)
#     links a test program's resources: the icon and a manifest that makes
#     UTF-8 the active code page, so narrow argv, environment and file
#     names carry UTF-8 as on Linux.
#   ostrel_windows_program(TARGET IDENTITY name DESCRIPTION text
#                          INTERNAL name ORIGINAL file)
#     links a shipped program's resources instead: the icon group "APP",
#     a manifest of its own (that assembly identity and description, the
#     UTF-8 code page, DPI awareness, Common Controls 6, the build's
#     version) and the version block (the build's version; FileDescription,
#     InternalName, OriginalFilename as given); marked terminal-server aware.

# The folders (relative to the source root) the Windows build covers so far;
# ostrel_add_subdirs leaves every other folder out of it. A package joins
# once its Windows side is written and its tests pass under Wine; folders
# that only make sense on Linux stay out for good. One folder a line, in
# order, so that folders added at the same time merge cleanly.
set(OSTREL_WINDOWS_DIRS
  apps/connect
  apps/ostrel
  src/agent
  src/auth
  src/base
  src/bms
  src/config
  src/crypto
  src/dbf
  src/deliver
  src/discover
  src/ems
  src/emsdict
  src/http
  src/logs
  src/platform
  src/queue
  src/report
  src/resend
  src/secret
  src/shell
  src/ship
  src/spool
  src/status
  src/testing
  src/update
  src/web
  src/winsvc
  src/zip
  tests/agent
  tests/apps/connect
  tests/apps/ostrel
  tests/apps/ostrel/convert
  tests/apps/ostrel/dump
  tests/apps/ostrel/inspect
  tests/apps/ostrel/masking
  tests/apps/ostrel/report
  tests/apps/ostrel/runlog
  tests/apps/ostrel/service
  tests/apps/ostrel/ui
  tests/auth
  tests/base
  tests/bms
  tests/config
  tests/crypto
  tests/dbf
  tests/deliver
  tests/discover
  tests/ems
  tests/emsdict
  tests/fakebackend
  tests/http
  tests/logs
  tests/platform
  tests/queue
  tests/report
  tests/resend
  tests/secret
  tests/shell
  tests/ship
  tests/spool
  tests/status
  tests/update
  tests/updatehost
  tests/web
  tests/winroot
  tests/winsvc
  tests/zip
)
set(OSTREL_LINUX_ONLY
  # The service under SIGKILL, and the Linux program that drives the
  # Windows service under sc through power cuts of Wine (the test
  # service_kills, tests/apps/ostrel/service).
  tests/apps/ostrel/servicekill
  tests/apps/ostrel/servicemodel  # the service driven through random surroundings
  tests/fuzz)  # the sanitizers' run-time exists for Linux only

# The Linux build's programs that some Windows tests run beside Wine: the
# fake backend (with_fake.sh starts it for tests that need TLS), the
# agent the black-box run compares against and the driver of the service
# through power cuts of Wine. Set here, before any folder is
# read, since the folders that use them come before tests/fakebackend.
set(OSTREL_LINUX_FAKEBACKEND "${PROJECT_SOURCE_DIR}/build/tests/fakebackend/fakebackend" CACHE FILEPATH
    "the Linux build's fake backend, for the Windows tests that need one")
set(OSTREL_LINUX_OSTREL "${PROJECT_SOURCE_DIR}/build/apps/ostrel/ostrel" CACHE FILEPATH
    "the Linux build's agent, which the Windows black-box run compares against")
set(OSTREL_LINUX_SERVICEKILL_SC "${PROJECT_SOURCE_DIR}/build/tests/apps/ostrel/servicekill/servicekill_sc_test"
    CACHE FILEPATH "the Linux build's driver of the Windows service under sc and power cuts of Wine")
set(OSTREL_LINUX_SERVICEMODEL_SC "${PROJECT_SOURCE_DIR}/build/tests/apps/ostrel/servicemodel/servicemodel_sc_test"
    CACHE FILEPATH "the Linux build's model that drives the Windows service under sc")

# pkg-config answers with the Windows libraries alone (the prefix of
# scripts/setup-windows and mingw's own), never with the machine's Linux ones.
set(ENV{PKG_CONFIG_LIBDIR} "${OSTREL_THIRD_PARTY}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The WebView2 SDK that scripts/setup-windows obtained through the machine's
# NuGet client: the header and the loader DLL, which is copied beside the
# programs and loaded at run time. Without it the window program opens its
# page in a browser window only.
set(OSTREL_WEBVIEW2_SDK ${CMAKE_BINARY_DIR}/third_party/webview2 CACHE PATH "the WebView2 SDK's native folder")
if(EXISTS ${OSTREL_WEBVIEW2_SDK}/include/WebView2.h AND EXISTS ${OSTREL_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
  set(OSTREL_WEBVIEW2 ON)
else()
  set(OSTREL_WEBVIEW2 OFF)
  message(NOTICE "No WebView2 SDK in ${OSTREL_WEBVIEW2_SDK} (scripts/setup-windows obtains it through dotnet): "
                 "Halvern Torvik Connect.exe opens its page in a browser window only")
endif()

set(OSTREL_WINDOWS_APP_ICON ${PROJECT_SOURCE_DIR}/apps/connect/app.ico)
function(ostrel_windows_resources target)
  set(dir ${CMAKE_BINARY_DIR}/generated/resources)
  set(manifest ${PROJECT_SOURCE_DIR}/cmake/windows/utf8.manifest)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/${target}.rc
"1 ICON \"${OSTREL_WINDOWS_APP_ICON}\"\n1 24 \"${manifest}\"\n")
  set_source_files_properties(${dir}/${target}.rc PROPERTIES
                              OBJECT_DEPENDS "${OSTREL_WINDOWS_APP_ICON};${manifest}")
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
endfunction()

function(ostrel_windows_program target)
  cmake_parse_arguments(A "" "IDENTITY;DESCRIPTION;INTERNAL;ORIGINAL" "" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/generated/resources)
  set(identity ${A_IDENTITY})
  set(description ${A_DESCRIPTION})
  set(internal ${A_INTERNAL})
  set(original ${A_ORIGINAL})
  set(icon ${OSTREL_WINDOWS_APP_ICON})
  set(manifest ${dir}/${target}.manifest)
  set(stamp ${CMAKE_BINARY_DIR}/generated/build_stamp.h)
  # The manifest and the version block carry the build's version, which
  # the stamp holds once the build has begun.
  add_custom_command(OUTPUT ${manifest}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest.in -DOUT=${manifest}
            -DSTAMP=${stamp} "-DIDENTITY=${identity}" "-DDESCRIPTION=${description}"
            -P ${PROJECT_SOURCE_DIR}/cmake/windows/manifest.cmake
    DEPENDS ${stamp} ${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest.in
            ${PROJECT_SOURCE_DIR}/cmake/windows/manifest.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${dir}/${target}.rc @ONLY)
  set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS "${icon};${manifest};${stamp}")
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
  add_custom_target(${target}_manifest DEPENDS ${manifest})
  add_dependencies(${target}_manifest ostrel_version_stamp)
  add_dependencies(${target} ${target}_manifest)
  # Shops run estimating systems on Remote Desktop hosts: the programs are
  # made for terminal servers, so Windows gives them no compatibility shims.
  target_link_options(${target} PRIVATE -Wl,--tsaware)
endfunction()

# The Linux package: a Debian package of both programs and the service's
# systemd unit, made with CPack ("cpack -G DEB" in the build folder). The
# updater hands such a package to the system's package tool. The package's
# version is the build's own, read from the build stamp when cpack runs.
if(WIN32)
  return()
endif()

install(TARGETS ostrel connect RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/ostrel.service DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvern-torvik-connect)
set(CPACK_PACKAGE_VENDOR "Halvern Torvik")
set(CPACK_PACKAGE_CONTACT "Halvern Torvik support <support@halvern-torvik.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "shop agent: carries estimating-system exports to the backend, with its desktop window")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/linux/postinst ${PROJECT_SOURCE_DIR}/packaging/linux/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package_version.cmake)
file(WRITE ${PROJECT_BINARY_DIR}/package_version.cmake
     "file(STRINGS \"${PROJECT_BINARY_DIR}/generated/build_stamp.h\" line REGEX \"OSTREL_BUILD_VERSION\")\n"
     "string(REGEX REPLACE \".*\\\"(.*)\\\".*\" \"\\\\1\" version \"\${line}\")\n"
     "if(version)\n  set(CPACK_PACKAGE_VERSION \"\${version}\")\nendif()\n")
include(CPack)

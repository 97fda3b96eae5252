# The Linux package: a Debian package of both programs, the service's
# systemd unit, the window program's menu and autostart entries with its
# icon, and the documents a Debian package carries (copyright, changelog,
# README). Made with CPack from a full build ("cmake --build build &&
# cpack --config build/CPackConfig.cmake -G DEB -B build/package"). The
# updater hands such a package to the system's package tool. The package's
# version is the build's own, read from the build stamp when cpack runs,
# which also writes the changelog entry of that version.
if(WIN32)
  return()
endif()

set(package_name halvern-torvik-connect)
set(package_contact "Halvern Torvik support <support@halvern-torvik.invalid>")
set(package_doc share/doc/${package_name})
set(package_generated ${PROJECT_BINARY_DIR}/package)
set(linux ${PROJECT_SOURCE_DIR}/packaging/linux)

install(TARGETS ostrel connect RUNTIME DESTINATION bin)
install(FILES ${linux}/ostrel.service ${linux}/var-lib-ostrel-service.mount DESTINATION lib/systemd/system)
install(FILES ${linux}/halvern-torvik-connect.desktop DESTINATION share/applications)
# Every desktop session starts the window's icon (the window stays hidden
# while the PC is signed in and has its export folder).
install(FILES ${linux}/halvern-torvik-connect-tray.desktop DESTINATION /etc/xdg/autostart
        RENAME halvern-torvik-connect.desktop)
install(FILES ${linux}/halvern-torvik-connect.png DESTINATION share/icons/hicolor/256x256/apps)
install(FILES ${linux}/copyright ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${package_doc})
install(FILES ${package_generated}/changelog.gz DESTINATION ${package_doc} OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${package_name})
set(CPACK_PACKAGE_VENDOR "Halvern Torvik")
set(CPACK_PACKAGE_CONTACT "${package_contact}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shop agent that delivers estimating-system exports to the backend")
# The extended description, in lines a package tool shows as they are.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "The service ostrel watches the folder where a collision-repair shop's"
       "estimating system writes its CIECA EMS exports, waits until each set is"
       "complete and settled, converts it into one CIECA BMS document and delivers"
       "it over signed HTTPS to the Halvern Torvik backend, keeping every"
       "undelivered estimate through restarts and outages."
       "."
       "The desktop window Halvern Torvik Connect signs the PC in, chooses the"
       "export folder and shows what was sent. Desktop users who use it must be"
       "members of the group ostrel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${linux}/postinst ${linux}/prerm ${linux}/postrm ${linux}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package_version.cmake)
file(WRITE ${PROJECT_BINARY_DIR}/package_version.cmake
     "file(STRINGS \"${PROJECT_BINARY_DIR}/generated/build_stamp.h\" line REGEX \"OSTREL_BUILD_VERSION\")\n"
     "string(REGEX REPLACE \".*\\\"(.*)\\\".*\" \"\\\\1\" version \"\${line}\")\n"
     "file(STRINGS \"${PROJECT_BINARY_DIR}/generated/build_stamp.h\" line REGEX \"OSTREL_BUILD_COMMIT\")\n"
     "string(REGEX REPLACE \".*\\\"(.*)\\\".*\" \"\\\\1\" commit \"\${line}\")\n"
     "if(version)\n  set(CPACK_PACKAGE_VERSION \"\${version}\")\nendif()\n"
     "set(package_name ${package_name})\n"
     "set(package_contact \"${package_contact}\")\n"
     "set(package_generated \"${package_generated}\")\n"
     "include(\"${PROJECT_SOURCE_DIR}/cmake/package_changelog.cmake\")\n")
include(CPack)

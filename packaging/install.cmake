# Install rules and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

set(MONITOR_DESKTOP_ID monitor-tarnwick)
set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})

# Only system libraries are linked: no rpath in the installed programs.
set_target_properties(monitor PROPERTIES INSTALL_RPATH "")
install(TARGETS monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The simulated camera gets a name of its own on the system; in the build
# folder it stays camsim, as the tests and the README call it.
if(TARGET camsim)
    set_target_properties(camsim PROPERTIES INSTALL_RPATH "")
    install(TARGETS camsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(CODE "
        set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(RENAME \"\${bindir}/camsim\" \"\${bindir}/monitor-camsim\")
        message(STATUS \"Renamed: \${bindir}/monitor-camsim\")")
endif()

configure_file(${packaging_dir}/${MONITOR_DESKTOP_ID}.desktop.in
    ${CMAKE_CURRENT_BINARY_DIR}/${MONITOR_DESKTOP_ID}.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${MONITOR_DESKTOP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_dir}/${MONITOR_DESKTOP_ID}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/screenshot.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

set(MONITOR_MAINTAINER "Monitor developers <monitor@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME monitor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${MONITOR_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer and recorder for a network camera's JPEG stream")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Monitor_tarnwick shows the live picture of a network camera that streams\n"
    "JPEG images over TCP (GET /?action=stream) in one small window, stamps the\n"
    "time of day into every frame and records the stamped frames into\n"
    "motion-JPEG AVI files. The window's captions are Chinese.\n"
    "\n"
    "Also contains monitor-camsim, a simulated camera for trying the viewer\n"
    "without a camera.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MONITOR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Library dependencies come from dpkg-shlibdeps. The Chinese captions need
# a CJK font, which no library names. The JPEG image plugin that decodes the
# frames ships in libqt6gui6, which shlibdeps finds through libQt6Gui.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei")
include(CPack)

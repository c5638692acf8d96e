# SPDX-License-Identifier: MIT
# Install rules and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

# One ID names the desktop entry, its icon and its AppStream metainfo.
set(MONITOR_DESKTOP_ID org.example.monitor_tarnwick)
# The day PROJECT_VERSION was released: the changelog, the manual pages and
# the metainfo give it.
set(MONITOR_RELEASE_DATE 2026-12-12)
set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(generated_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)

set(MONITOR_MAINTAINER "Monitor developers <monitor@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(MONITOR_HOMEPAGE "https://example.org/monitor"
    CACHE STRING "Where the project is published; the metainfo expects its screenshot at HOMEPAGE/screenshot.png")

find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed_files)
# gzip -9n, as Debian wants it: best compression, no name or time stamp.
function(compress input output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${GZIP_PROGRAM} -9n -c ${input} > ${output}
        DEPENDS ${input} VERBATIM)
    set(compressed_files ${compressed_files} ${output} PARENT_SCOPE)
endfunction()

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

configure_file(${packaging_dir}/monitor.desktop.in ${generated_dir}/${MONITOR_DESKTOP_ID}.desktop @ONLY)
install(FILES ${generated_dir}/${MONITOR_DESKTOP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_dir}/monitor.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${MONITOR_DESKTOP_ID}.svg)
configure_file(${packaging_dir}/monitor.metainfo.xml.in ${generated_dir}/${MONITOR_DESKTOP_ID}.metainfo.xml @ONLY)
install(FILES ${generated_dir}/${MONITOR_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/screenshot.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES ${packaging_dir}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Tags of Debian's checker that do not apply, each with its reason.
if(EXISTS ${packaging_dir}/lintian-overrides)
    install(FILES ${packaging_dir}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME})
endif()

# The changelog's newest entry takes the version of project().
execute_process(COMMAND date -u -R -d "${MONITOR_RELEASE_DATE} 12:00"
    OUTPUT_VARIABLE MONITOR_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${packaging_dir}/changelog ${generated_dir}/changelog @ONLY)
compress(${generated_dir}/changelog ${generated_dir}/changelog.gz)
install(FILES ${generated_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

configure_file(${packaging_dir}/monitor.1 ${generated_dir}/monitor.1 @ONLY)
compress(${generated_dir}/monitor.1 ${generated_dir}/monitor.1.gz)
install(FILES ${generated_dir}/monitor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The simulated camera's page takes its description, modes and options from
# the built program's --help.
if(TARGET camsim)
    configure_file(${packaging_dir}/monitor-camsim.1 ${generated_dir}/monitor-camsim.1.in @ONLY)
    add_custom_command(OUTPUT ${generated_dir}/camsim-help.txt
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:camsim> --help
            > ${generated_dir}/camsim-help.txt
        DEPENDS camsim VERBATIM)
    add_custom_command(OUTPUT ${generated_dir}/monitor-camsim.1
        COMMAND awk -f ${packaging_dir}/helppage.awk ${generated_dir}/camsim-help.txt
            ${generated_dir}/monitor-camsim.1.in > ${generated_dir}/monitor-camsim.1
        DEPENDS ${packaging_dir}/helppage.awk ${generated_dir}/camsim-help.txt ${generated_dir}/monitor-camsim.1.in
        VERBATIM)
    compress(${generated_dir}/monitor-camsim.1 ${generated_dir}/monitor-camsim.1.gz)
    install(FILES ${generated_dir}/monitor-camsim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# Sanitizer builds make no package: they would run camsim under the
# sanitizers at build time for nothing.
if(MONITOR_SANITIZE OR MONITOR_FUZZ)
    add_custom_target(packaging_files DEPENDS ${compressed_files})
else()
    add_custom_target(packaging_files ALL DEPENDS ${compressed_files})
endif()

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

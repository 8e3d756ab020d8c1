# What `cmake --install` puts in place and what `cpack -G DEB` packs: the
# program file, its manual page, the examples and the README. Tests
# and benchmarks stay in the build tree.
include(GNUInstallDirs)

# The Debian name is lower case, whatever the project's display name.
set(KORVANE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvane)

install(TARGETS korvane RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/examples/Korvane.ini ${CMAKE_SOURCE_DIR}/examples/alert-mail.sh
              ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${KORVANE_DOC_DIR})
# The manual page as it is for `cmake --install`; the package carries it
# compressed, as Debian wants it (below).
install(FILES ${CMAKE_SOURCE_DIR}/man/korvane.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT manual)

# The package carries the version of the program file itself, as its version
# resource and -help state it.
file(STRINGS ${CMAKE_SOURCE_DIR}/app/Version.h KORVANE_VERSION_LINE
     REGEX "^#define KORVANE_FILE_VERSION_TEXT ")
string(REGEX REPLACE "^.*\"([^\"]+)\".*$" "\\1" KORVANE_FILE_VERSION "${KORVANE_VERSION_LINE}")

include(cmake/DebianPackage.cmake)

set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${KORVANE_FILE_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvane developers")
set(CPACK_PACKAGE_CONTACT "Korvane developers <korvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host-monitoring service: ICMP echo, a daily log, terminal alerts")
set(CPACK_PACKAGE_DESCRIPTION "\
Every interval Korvane sends ICMP echo requests to each configured host
in turn, retries while no answer comes, writes every result to a daily
text log, and sends a short message naming a silent host to the
terminals of configured users. The package installs it as the systemd
service Korvane.service, enabled and started, running as the system user
korvane with the settings of /etc/korvane/Korvane.ini.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME korvane)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

# What makes the Debian package a service package, beyond what
# `cmake --install` puts in place: the unit, the conffile with settings that
# work as installed, the system user, the maintainer scripts, and the
# documentation files Debian asks for (copyright, a compressed changelog and
# manual page). All of it is in the component "deb", which only cpack
# installs.

# systemd's unit directory of the distribution: Debian 12 keeps units of
# packages in /lib (the /usr merge of dpkg's file lists came later), and a
# unit of the same name in /etc/systemd/system, as `korvane -install`
# writes it, takes precedence.
set(KORVANE_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE STRING "systemd unit directory of the Debian package")
set(KORVANE_PACKAGE_DIR ${CMAKE_SOURCE_DIR}/package)
set(KORVANE_DEB_STAGE ${CMAKE_BINARY_DIR}/deb)

configure_file(${KORVANE_PACKAGE_DIR}/changelog.in ${KORVANE_DEB_STAGE}/changelog @ONLY)
find_program(KORVANE_GZIP gzip REQUIRED)
# -n: no name or time stamp inside, so the same sources give the same bytes.
add_custom_command(OUTPUT ${KORVANE_DEB_STAGE}/korvane.8.gz ${KORVANE_DEB_STAGE}/changelog.gz
  COMMAND ${KORVANE_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/man/korvane.8 > ${KORVANE_DEB_STAGE}/korvane.8.gz
  COMMAND ${KORVANE_GZIP} -9n -c ${KORVANE_DEB_STAGE}/changelog > ${KORVANE_DEB_STAGE}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/man/korvane.8 ${KORVANE_DEB_STAGE}/changelog
  VERBATIM)
add_custom_target(korvane_deb_files ALL DEPENDS ${KORVANE_DEB_STAGE}/korvane.8.gz ${KORVANE_DEB_STAGE}/changelog.gz)

install(FILES ${KORVANE_DEB_STAGE}/korvane.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${KORVANE_PACKAGE_DIR}/copyright ${KORVANE_DEB_STAGE}/changelog.gz
        DESTINATION ${KORVANE_DOC_DIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${KORVANE_PACKAGE_DIR}/Korvane.service DESTINATION ${KORVANE_SYSTEMD_UNIT_DIR}
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${KORVANE_PACKAGE_DIR}/sysusers.conf DESTINATION lib/sysusers.d RENAME korvane.conf
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${KORVANE_PACKAGE_DIR}/Korvane.ini DESTINATION /etc/korvane COMPONENT deb EXCLUDE_FROM_ALL)

# One package of the program's files and these, the plain manual page left
# out: cpack installs the two components, one after the other.
set(CPACK_INSTALL_CMAKE_PROJECTS
  ${CMAKE_BINARY_DIR} ${PROJECT_NAME} Unspecified /
  ${CMAKE_BINARY_DIR} ${PROJECT_NAME} deb /)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${KORVANE_PACKAGE_DIR}/conffiles ${KORVANE_PACKAGE_DIR}/postinst ${KORVANE_PACKAGE_DIR}/prerm
  ${KORVANE_PACKAGE_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The hardening that Debian's build flags give a package's programs: a
# read-only GOT bound at start, and the C library's checked functions
# wherever the compiler optimises (they need it). Only the program's own
# code: tests and benchmarks keep the plain C library.
target_link_options(korvane PRIVATE LINKER:-z,relro LINKER:-z,now)
foreach(target korvane_core korvane)
  target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endforeach()

# cpack strips the program with no options; like dh_strip, also drop the
# compiler's notes that nothing reads.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebianStrip.cmake)

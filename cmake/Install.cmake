# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place, and with it the Debian package
# (debian/rules installs the same way): the program file, its manual page,
# the examples and the README. Tests and benchmarks stay in the build tree.
include(GNUInstallDirs)

# The Debian name is lower case, whatever the project's display name.
set(KORVANE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvane)

install(TARGETS korvane RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/examples/Korvane.ini ${CMAKE_SOURCE_DIR}/examples/alert-mail.sh
              ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${KORVANE_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/korvane.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

# The hardening that Debian's build flags give a package's programs, here
# for every build: a read-only GOT bound at start, and the C library's
# checked functions wherever the compiler optimises (they need it). Only the
# program's own code: tests and benchmarks keep the plain C library.
target_link_options(korvane PRIVATE LINKER:-z,relro LINKER:-z,now)
get_property(korvane_rooms GLOBAL PROPERTY KORVANE_ROOMS)
list(REMOVE_ITEM korvane_rooms korvane_version)
foreach(target ${korvane_rooms} korvane)
  target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endforeach()

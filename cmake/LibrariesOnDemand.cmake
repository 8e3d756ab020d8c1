# SPDX-License-Identifier: MIT
# On Linux the status pages' HTTP library (with the TLS library it brings)
# and the history's SQLite are loaded when their settings first ask for
# them (platform/LibraryOnDemand.h), so a service without pages or history
# never maps them. The program is compiled against their headers and
# loads them by the soname of the library found here; the Debian package
# names them in its Depends, where dpkg-shlibdeps no longer finds them
# (debian/control).
#
#   korvane_library_on_demand(<target> <macro> <library file> [<include dir>...])
#
# defines <macro> for <target>'s sources as the library's soname in quotes
# and gives it the library's headers.

include(CheckSymbolExists)

function(korvane_soname variable library)
  if(NOT CMAKE_OBJDUMP)
    find_program(CMAKE_OBJDUMP objdump REQUIRED)
  endif()
  get_filename_component(real "${library}" REALPATH)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${real}" OUTPUT_VARIABLE dump RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0 OR NOT dump MATCHES "SONAME[ \t]+([^ \t\r\n]+)")
    message(FATAL_ERROR "No soname found in ${library} (${CMAKE_OBJDUMP} -p ${real})")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

function(korvane_library_on_demand target macro library)
  korvane_soname(soname "${library}")
  message(STATUS "${target}: ${soname} loaded on demand")
  target_compile_definitions(${target} PRIVATE "${macro}=\"${soname}\"")
  if(ARGN)
    target_include_directories(${target} SYSTEM PUBLIC ${ARGN})
  endif()
endfunction()

# The C library has had dlopen itself since glibc 2.34; older ones keep it
# in libdl.
check_symbol_exists(dlopen "dlfcn.h" KORVANE_DLOPEN_IN_LIBC)
if(KORVANE_DLOPEN_IN_LIBC)
  set(KORVANE_DLOPEN_LIBRARIES "")
else()
  set(KORVANE_DLOPEN_LIBRARIES ${CMAKE_DL_LIBS})
endif()

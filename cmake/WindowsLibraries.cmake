# SPDX-License-Identifier: MIT
# SQLite, libmicrohttpd and zlib for a Windows build: static libraries made by
# scripts/windows-libs.sh from Debian's source packages, built once per
# architecture into its cache and found there on every later configure.
# KORVANE_WINDOWS_LIBRARIES names a folder with include/ and lib/ instead.
set(KORVANE_WINDOWS_LIBRARIES "" CACHE PATH
    "Folder holding include/ and lib/ of SQLite, libmicrohttpd and zlib built for this Windows target")
if(NOT KORVANE_WINDOWS_LIBRARIES)
  execute_process(
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/windows-libs.sh ${CMAKE_SYSTEM_PROCESSOR}
    OUTPUT_VARIABLE korvane_libraries OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE korvane_libraries_result)
  if(NOT korvane_libraries_result EQUAL 0)
    message(FATAL_ERROR "scripts/windows-libs.sh ${CMAKE_SYSTEM_PROCESSOR} failed (see the log it names above)")
  endif()
else()
  set(korvane_libraries ${KORVANE_WINDOWS_LIBRARIES})
endif()
message(STATUS "SQLite, libmicrohttpd and zlib for Windows: ${korvane_libraries}")
add_library(korvane_windows_libraries INTERFACE)
target_include_directories(korvane_windows_libraries SYSTEM INTERFACE ${korvane_libraries}/include)
target_link_libraries(korvane_windows_libraries INTERFACE
  ${korvane_libraries}/lib/libmicrohttpd.a ${korvane_libraries}/lib/libsqlite3.a
  ${korvane_libraries}/lib/libz.a ws2_32)

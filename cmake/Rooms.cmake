# SPDX-License-Identifier: MIT
# Each folder of the program (a "room") is a static library of its own that
# names the rooms it may use. The include root stays the repository root, so
# the compiler alone would let any file include any header: configure checks
# every quoted include of a room's files against the rooms it names, and
# refuses a reach that is not declared.
#
#   korvane_room(<target> SOURCES <file>... [HEADERS <file>...] [USES <room>...]
#                [LIBRARIES <library>...])
#
# USES names other rooms (linked PUBLIC: their headers appear in this room's
# own); LIBRARIES names outside libraries, which the include check ignores.

function(korvane_room name)
  cmake_parse_arguments(ROOM "" "" "SOURCES;HEADERS;USES;LIBRARIES" ${ARGN})
  add_library(${name} STATIC ${ROOM_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ROOM_USES} ${ROOM_LIBRARIES})
  if(KORVANE_PCH)
    target_precompile_headers(${name} PRIVATE
      <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <functional> <memory> <mutex>
      <optional> <span> <string> <string_view> <thread> <vector>)
  endif()
  set_property(GLOBAL APPEND PROPERTY KORVANE_ROOMS ${name})
  set_property(TARGET ${name} PROPERTY KORVANE_ROOM_FILES ${ROOM_SOURCES} ${ROOM_HEADERS})
  set_property(TARGET ${name} PROPERTY KORVANE_ROOM_USES ${ROOM_USES})
endfunction()

# A room that is only a name for others to use (a generated header, say).
function(korvane_interface_room name)
  cmake_parse_arguments(ROOM "" "" "HEADERS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY KORVANE_ROOMS ${name})
  set_property(GLOBAL APPEND PROPERTY KORVANE_INTERFACE_ROOMS ${name})
  set_property(TARGET ${name} PROPERTY KORVANE_ROOM_FILES ${ROOM_HEADERS})
endfunction()

# Every quoted include of every room's file must name a file of the same
# room or of a room it USES directly. Called once all rooms are known.
function(korvane_check_rooms)
  get_property(rooms GLOBAL PROPERTY KORVANE_ROOMS)
  get_property(interfaces GLOBAL PROPERTY KORVANE_INTERFACE_ROOMS)
  foreach(room ${rooms})
    get_property(files TARGET ${room} PROPERTY KORVANE_ROOM_FILES)
    foreach(file ${files})
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
      if(relative MATCHES "^\\.\\.")
        file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR}/generated ${file})
      endif()
      set(korvane_owner_${relative} ${room})
    endforeach()
  endforeach()
  set(refused "")
  foreach(room ${rooms})
    if(room IN_LIST interfaces)
      continue()
    endif()
    get_property(files TARGET ${room} PROPERTY KORVANE_ROOM_FILES)
    get_property(uses TARGET ${room} PROPERTY KORVANE_ROOM_USES)
    foreach(file ${files})
      file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
        set(owner "${korvane_owner_${header}}")
        if(owner STREQUAL "" OR owner STREQUAL room OR owner IN_LIST uses)
          continue()
        endif()
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
        string(APPEND refused "\n  ${relative} (${room}) includes ${header} (${owner}), which ${room} does not use")
      endforeach()
    endforeach()
  endforeach()
  if(refused)
    message(FATAL_ERROR "A room reaches into another it does not declare:${refused}")
  endif()
endfunction()

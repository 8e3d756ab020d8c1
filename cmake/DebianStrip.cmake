# Run by cpack on its staging tree, before the package is made: removes the
# sections that lintian calls unneeded from the stripped program file.
find_program(KORVANE_STRIP_TOOL strip REQUIRED)
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/sbin/korvane")
foreach(program ${programs})
  execute_process(COMMAND ${KORVANE_STRIP_TOOL} --remove-section=.comment --remove-section=.note ${program}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

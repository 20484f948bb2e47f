# Run at installation, after every program is installed: when the installation strips (as
# cpack does for the package), the compilers' version strings in the .comment sections go as
# well, as Debian's dh_strip removes them. Expects skalora_objcopy and skalora_program_dir.
if(NOT CMAKE_INSTALL_DO_STRIP)
  return()
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false
     "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${skalora_program_dir}/*")
foreach(file IN LISTS installed)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND "${skalora_objcopy}" --remove-section=.comment "${file}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objcopy could not remove .comment from ${file}")
  endif()
endforeach()

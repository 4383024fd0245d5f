# Run by cpack on the staged files before it packs them: drops the compilers'
# .comment section from the stripped executable, as Debian's own tools do.
file(GLOB_RECURSE executables "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/tarnwick")
foreach(executable IN LISTS executables)
  execute_process(COMMAND "${CPACK_TARNWICK_OBJCOPY}" --remove-section=.comment "${executable}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not drop .comment from ${executable}")
  endif()
endforeach()

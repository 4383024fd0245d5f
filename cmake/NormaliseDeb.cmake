# Run by cpack on the packages it made. CPack gives the members of a .deb's
# ar archive (debian-binary, control.tar.gz, data.tar.gz) the mode its
# umask gave their files; set them to 0644, as dpkg-deb writes them, so that
# the package is the same bytes whatever the builder's umask. The files
# inside the package have their modes set already.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(mode "${CPACK_TOPLEVEL_DIRECTORY}/ar-mode")
  file(WRITE "${mode}" "100644  ")
  file(SIZE "${package}" size)
  set(at 8)  # after "!<arch>\n"
  while(at LESS size)
    # A member's header: name 16, time 12, owner 6, group 6, mode 8, size 10.
    file(READ "${package}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 length)
    string(STRIP "${length}" length)
    if(NOT length MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at ${at}")
    endif()
    math(EXPR modeAt "${at} + 40")
    execute_process(COMMAND dd "of=${package}" bs=1 "seek=${modeAt}" conv=notrunc status=none
                    INPUT_FILE "${mode}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${package}: could not set a member's mode")
    endif()
    math(EXPR at "${at} + 60 + ${length} + ${length} % 2")
  endwhile()
endforeach()

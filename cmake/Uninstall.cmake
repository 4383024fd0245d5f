# Takes away what `cmake --install` put in place from this build folder, in
# every prefix it installed to, as written down in tarnwick-installed.txt
# (MANIFEST), and nothing else: cpack
# neither writes nor reads that list, so a package installed from this
# folder, or any other file, is never touched. Then the folders of ours
# that are left empty. Run as the uninstall target.
if(NOT EXISTS "${MANIFEST}")
  message(STATUS "Nothing to take away: ${MANIFEST} is missing (nothing was installed from "
                 "this build folder with cmake --install, or it was taken away already).")
  return()
endif()
file(STRINGS "${MANIFEST}" installed)
set(folders "")
foreach(path IN LISTS installed)
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
  get_filename_component(folder "${path}" DIRECTORY)
  list(APPEND folders "${folder}")
endforeach()
# Only folders named for tarnwick, deepest first, and only when empty.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  while(folder MATCHES "/tarnwick(/|$)")
    file(GLOB left "${folder}/*")
    if(left OR NOT IS_DIRECTORY "${folder}")
      break()
    endif()
    file(REMOVE_RECURSE "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
file(REMOVE "${MANIFEST}")

# find_package(tarnwick) gives the imported executable tarnwick::tarnwick and
# tarnwick_relocate(); tarnwick_VERSION comes from tarnwickConfigVersion.cmake.
include("${CMAKE_CURRENT_LIST_DIR}/tarnwickTargets.cmake")

# Found through a build folder, the tool must have been built there: say so
# now, not with "No rule to make target" when the project builds.
get_target_property(_tarnwick_configs tarnwick::tarnwick IMPORTED_CONFIGURATIONS)
set(_tarnwick_built FALSE)
foreach(_tarnwick_config IN LISTS _tarnwick_configs)
  get_target_property(_tarnwick_tool tarnwick::tarnwick IMPORTED_LOCATION_${_tarnwick_config})
  if(_tarnwick_tool AND EXISTS "${_tarnwick_tool}")
    set(_tarnwick_built TRUE)
  endif()
endforeach()
if(NOT _tarnwick_built)
  set(tarnwick_FOUND FALSE)
  set(tarnwick_NOT_FOUND_MESSAGE
      "tarnwick was found in ${CMAKE_CURRENT_LIST_DIR}, but the tool is not built there "
      "(${_tarnwick_tool}): build it first with cmake --build ${CMAKE_CURRENT_LIST_DIR}, "
      "or point tarnwick_DIR or CMAKE_PREFIX_PATH at an installed tarnwick.")
  string(CONCAT tarnwick_NOT_FOUND_MESSAGE ${tarnwick_NOT_FOUND_MESSAGE})
  return()
endif()
unset(_tarnwick_configs)
unset(_tarnwick_config)
unset(_tarnwick_tool)
unset(_tarnwick_built)

include("${CMAKE_CURRENT_LIST_DIR}/tarnwickRelocate.cmake")

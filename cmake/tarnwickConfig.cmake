# find_package(tarnwick) gives the imported executable tarnwick::tarnwick and
# tarnwick_relocate(); tarnwick_VERSION comes from tarnwickConfigVersion.cmake.
include("${CMAKE_CURRENT_LIST_DIR}/tarnwickTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/tarnwickRelocate.cmake")

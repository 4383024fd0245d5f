# tarnwick_relocate(<name> INPUT <file> OUTPUT <file> [ADDRESS <address>])
#
# Makes OUTPUT from INPUT with tarnwick::tarnwick, moving the first data
# record to ADDRESS (0 when left out), again whenever INPUT changes; INPUT
# may be what another custom command makes. Adds the target <name>, built
# by default, that depends on OUTPUT. A relative INPUT is taken from the
# current source folder, a relative OUTPUT from the current build folder.
include_guard(GLOBAL)

function(tarnwick_relocate name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INPUT;OUTPUT;ADDRESS" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarnwick_relocate(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_INPUT OR NOT arg_OUTPUT)
    message(FATAL_ERROR "tarnwick_relocate(${name}): INPUT and OUTPUT are needed")
  endif()
  get_filename_component(input "${arg_INPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(address "")
  set(to "0")
  if(DEFINED arg_ADDRESS)
    set(address "${arg_ADDRESS}")
    set(to "${arg_ADDRESS}")
  endif()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND tarnwick::tarnwick "${input}" "${output}" ${address}
    DEPENDS "${input}" tarnwick::tarnwick
    COMMENT "Relocating ${arg_INPUT} to ${to}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()

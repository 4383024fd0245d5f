# tarnwick_relocate(<name> INPUT <file> OUTPUT <file> [ADDRESS <address>]
#                   [DEPENDS <target or file>...])
#
# Makes OUTPUT from INPUT with tarnwick::tarnwick, moving the first data
# record to ADDRESS (0 when left out), again whenever INPUT changes. Adds the
# target <name>, built by default, that depends on OUTPUT.
#
# A relative INPUT is taken from the current source folder, a relative
# OUTPUT from the current build folder; OUTPUT's folder is made when it is
# missing. INPUT may be what a custom command makes: in the same folder that
# is all it takes; made in another folder, name in DEPENDS the target that
# makes it (an add_custom_target() over that command), so that every
# generator, Unix Makefiles too, builds it first. DEPENDS takes further files
# as well.
#
# An ADDRESS the tool would refuse stops the configuring, in the tool's
# words, rather than every build after it; one that holds a generator
# expression is judged by the tool when the build runs.
include_guard(GLOBAL)

# The tool's rule for its address argument: "0x" or "0X" and hex digits,
# eight at most once leading zeros are dropped, and not 0xFFFFFFFF.
function(_tarnwick_check_address name address)
  if(address MATCHES "\\$<")
    return()
  endif()
  set(digits "-")
  if(address MATCHES "^0[xX]0*([0-9A-Fa-f]*)$")
    set(digits "${CMAKE_MATCH_1}")  # the significant ones; none for 0
  endif()
  string(LENGTH "${digits}" length)
  if("${digits}" STREQUAL "-" OR length GREATER 8 OR "${digits}" MATCHES "^[Ff]+$" AND length EQUAL 8)
    message(FATAL_ERROR "tarnwick_relocate(${name}): ADDRESS \"${address}\" is refused by "
                        "tarnwick:\n@TARNWICK_BAD_ADDRESS@")
  endif()
endfunction()

function(tarnwick_relocate name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INPUT;OUTPUT;ADDRESS" "DEPENDS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarnwick_relocate(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_INPUT OR NOT arg_OUTPUT)
    message(FATAL_ERROR "tarnwick_relocate(${name}): INPUT and OUTPUT are needed")
  endif()
  get_filename_component(input "${arg_INPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(folder "${output}" DIRECTORY)
  set(address "")
  set(to "0")
  if(DEFINED arg_ADDRESS)
    _tarnwick_check_address(${name} "${arg_ADDRESS}")
    set(address "${arg_ADDRESS}")
    set(to "${arg_ADDRESS}")
  endif()
  set(targets "")
  foreach(item IN LISTS arg_DEPENDS)
    if(TARGET "${item}")
      list(APPEND targets "${item}")
    endif()
  endforeach()
  if(targets)
    # Made by a target of another folder: this folder has no rule for it,
    # and the Makefiles generators must not look for one.
    set_source_files_properties("${input}" PROPERTIES GENERATED TRUE)
  endif()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND tarnwick::tarnwick "${input}" "${output}" ${address}
    DEPENDS "${input}" tarnwick::tarnwick ${arg_DEPENDS}
    COMMENT "Relocating ${arg_INPUT} to ${to}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  if(targets)
    add_dependencies(${name} ${targets})
  endif()
endfunction()

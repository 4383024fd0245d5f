# tarnwick_relocate(<name> INPUT <file> OUTPUT <file>
#                   [ADDRESS <address> | OFFSET <[+|-]0xHEX>]
#                   [MOVE_START] [MIN_TYPE <S1|S2|S3>] [LINE_END <lf|crlf>]
#                   [DEPENDS <target or file>...])
#
# Makes OUTPUT from INPUT with tarnwick::tarnwick, moving the first data
# record to ADDRESS (0 when left out), or every data record by OFFSET, again
# whenever INPUT changes. MOVE_START, MIN_TYPE and LINE_END are the tool's
# --move-start, --min-type and --line-end. Adds the target <name>, built by
# default, that depends on OUTPUT.
#
# A relative INPUT is taken from the current source folder, a relative
# OUTPUT from the current build folder; OUTPUT's folder is made when it is
# missing. INPUT may be what a custom command makes: in the same folder that
# is all it takes; made in another folder, name in DEPENDS the target that
# makes it (an add_custom_target() over that command), so that every
# generator, Unix Makefiles too, builds it first. DEPENDS takes further files
# as well.
#
# An ADDRESS or an option value the tool would refuse, or ADDRESS with
# OFFSET, stops the configuring, in the tool's words, rather than every
# build after it; one that holds a generator expression is judged by the
# tool when the build runs.
include_guard(GLOBAL)

# The tool's rule for its address argument: "0x" or "0X" and hex digits,
# eight at most once leading zeros are dropped, and not 0xFFFFFFFF. Sets
# `out` to whether `address` keeps it.
function(_tarnwick_address_ok out address)
  set(digits "-")
  if(address MATCHES "^0[xX]0*([0-9A-Fa-f]*)$")
    set(digits "${CMAKE_MATCH_1}")  # the significant ones; none for 0
  endif()
  string(LENGTH "${digits}" length)
  if("${digits}" STREQUAL "-" OR length GREATER 8 OR "${digits}" MATCHES "^[Ff]+$" AND length EQUAL 8)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(_tarnwick_check_address name address)
  if(address MATCHES "\\$<")
    return()
  endif()
  _tarnwick_address_ok(ok "${address}")
  if(NOT ok)
    message(FATAL_ERROR "tarnwick_relocate(${name}): ADDRESS \"${address}\" is refused by "
                        "tarnwick:\n@TARNWICK_BAD_ADDRESS@")
  endif()
endfunction()

# The tool's rule for an option's value: `ok` says whether it takes it;
# one that holds a generator expression the tool judges.
function(_tarnwick_check_value name option value ok)
  if(ok OR value MATCHES "\\$<")
    return()
  endif()
  set(words "@TARNWICK_BAD_OPTION_VALUE@")
  string(REPLACE "NAME" "${option}" words "${words}")
  string(REPLACE "VALUE" "${value}" words "${words}")
  message(FATAL_ERROR "tarnwick_relocate(${name}): ${words}")
endfunction()

function(tarnwick_relocate name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MOVE_START" "INPUT;OUTPUT;ADDRESS;OFFSET;MIN_TYPE;LINE_END"
                        "DEPENDS")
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
  if(DEFINED arg_ADDRESS AND DEFINED arg_OFFSET)
    message(FATAL_ERROR "tarnwick_relocate(${name}): ADDRESS or OFFSET, not both")
  endif()
  if(DEFINED arg_ADDRESS)
    _tarnwick_check_address(${name} "${arg_ADDRESS}")
    set(address "${arg_ADDRESS}")
    set(to "${arg_ADDRESS}")
  endif()
  set(options "")
  if(DEFINED arg_OFFSET)
    # A sign, then the address argument's rule.
    string(REGEX MATCH "^[+-]?(.*)$" size "${arg_OFFSET}")
    _tarnwick_address_ok(ok "${CMAKE_MATCH_1}")
    _tarnwick_check_value(${name} --offset "${arg_OFFSET}" ${ok})
    list(APPEND options "--offset=${arg_OFFSET}")
    set(to "the distance ${arg_OFFSET}")
  endif()
  if(arg_MOVE_START)
    list(APPEND options --move-start)
  endif()
  if(DEFINED arg_MIN_TYPE)
    string(REGEX MATCH "^[Ss][123]$" ok "${arg_MIN_TYPE}")
    _tarnwick_check_value(${name} --min-type "${arg_MIN_TYPE}" "${ok}")
    list(APPEND options "--min-type=${arg_MIN_TYPE}")
  endif()
  if(DEFINED arg_LINE_END)
    string(REGEX MATCH "^(lf|crlf)$" ok "${arg_LINE_END}")
    _tarnwick_check_value(${name} --line-end "${arg_LINE_END}" "${ok}")
    list(APPEND options "--line-end=${arg_LINE_END}")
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
    COMMAND tarnwick::tarnwick ${options} -- "${input}" "${output}" ${address}
    DEPENDS "${input}" tarnwick::tarnwick ${arg_DEPENDS}
    COMMENT "Relocating ${arg_INPUT} to ${to}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  if(targets)
    add_dependencies(${name} ${targets})
  endif()
endfunction()

# The messages of messages/diagnostics.def, for the documents made from them.
# tarnwick_diagnostics() sets, in the caller's scope:
#   TARNWICK_MESSAGES              the messages' names, in their order
#   TARNWICK_MESSAGE_<name>        the manual's heading for one: ".TP" and a
#                                  bold first line, each conversion an
#                                  italic placeholder (inputFilename, N)
#   TARNWICK_MESSAGE_TEXT_<name>   one's first line, with its placeholders
#   TARNWICK_MESSAGE_LIST          the user's README's list: each first
#                                  line with its placeholders, indented
# Also run as a script, it checks the manual against the list:
#   cmake -DSOURCE_DIR=<project> -P Diagnostics.cmake
# fails naming each message the manual does not explain, and each
# explanation of a message there is no more; and README.md's table of exit
# statuses against cli/exit_statuses.def.
set(TARNWICK_DIAGNOSTICS_LIST ${CMAKE_CURRENT_LIST_DIR}/../messages/diagnostics.def)
set(TARNWICK_EXIT_STATUS_LIST_FILE ${CMAKE_CURRENT_LIST_DIR}/../cli/exit_statuses.def)
if(NOT CMAKE_SCRIPT_MODE_FILE)
  # What is made from the lists follows them without a fresh configure.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${TARNWICK_DIAGNOSTICS_LIST} ${TARNWICK_EXIT_STATUS_LIST_FILE}
               ${CMAKE_CURRENT_LIST_DIR}/../cli/options.def)
endif()

# `text` (a C string's contents) as its first line, each conversion replaced
# by the next of `shown`, each wrapped in `before` and `after`.
function(tarnwick_message_line out text shown before after)
  string(REGEX REPLACE "^\\\\n" "" text "${text}")
  string(FIND "${text}" "\\n" end)
  if(end GREATER_EQUAL 0)
    string(SUBSTRING "${text}" 0 ${end} text)
  endif()
  set(line "")
  foreach(name IN LISTS shown)
    string(REGEX MATCH "^([^%]*)%(s|x|llu)(.*)$" parts "${text}")
    if(NOT parts)
      message(FATAL_ERROR "messages/diagnostics.def: more names than conversions in \"${text}\"")
    endif()
    string(APPEND line "${CMAKE_MATCH_1}${before}${name}${after}")
    set(text "${CMAKE_MATCH_3}")
  endforeach()
  string(APPEND line "${text}")
  if(line MATCHES "%(s|x|llu)")
    message(FATAL_ERROR "messages/diagnostics.def: a conversion with no name in \"${line}\"")
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

function(tarnwick_diagnostics)
  file(STRINGS ${TARNWICK_DIAGNOSTICS_LIST} entries REGEX "^TARNWICK_MESSAGE\\(")
  set(names "")
  set(list "")
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^TARNWICK_MESSAGE\\(([A-Za-z0-9]+), \"(.*)\", \"([^\"]*)\", \"[A-Za-z]*\"\\)$")
      message(FATAL_ERROR "messages/diagnostics.def: cannot read ${entry}")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(text "${CMAKE_MATCH_2}")
    string(REPLACE " " ";" shown "${CMAKE_MATCH_3}")
    list(APPEND names ${name})
    tarnwick_message_line(plain "${text}" "${shown}" "" "")
    string(APPEND list "  ${plain}\n")
    set(TARNWICK_MESSAGE_TEXT_${name} "${plain}" PARENT_SCOPE)
    # roff: a minus sign is \-, which the placeholders never hold.
    string(REPLACE "-" "\\-" text "${text}")
    tarnwick_message_line(roff "${text}" "${shown}" "\\fI" "\\fP")
    set(TARNWICK_MESSAGE_${name} ".TP\n.B ${roff}" PARENT_SCOPE)
  endforeach()
  string(REGEX REPLACE "\n$" "" list "${list}")
  set(TARNWICK_MESSAGES ${names} PARENT_SCOPE)
  set(TARNWICK_MESSAGE_LIST "${list}" PARENT_SCOPE)
endfunction()

# The exit statuses of cli/exit_statuses.def. tarnwick_exit_statuses() sets,
# in the caller's scope:
#   TARNWICK_EXIT_STATUSES         the manual's EXIT STATUS entries
#   TARNWICK_EXIT_STATUS_LIST      the user's README's list, wrapped at 72
#   TARNWICK_EXIT_STATUS_ROWS      README.md's table rows, "| 0 | when |"
#   TARNWICK_HELP_EXIT_STATUSES    the help note's lines, "  Exit status: 0
#                                  brief, ...", wrapped at 75 columns, as C
#                                  string literals one line each
function(tarnwick_exit_statuses)
  file(STRINGS ${TARNWICK_EXIT_STATUS_LIST_FILE} entries REGEX "^TARNWICK_EXIT\\(")
  set(man "")
  set(list "")
  set(rows "")
  set(briefs "")
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^TARNWICK_EXIT\\([A-Za-z]+, ([0-9]+), \"([^\"]*)\", \"([^\"]*)\"\\)$")
      message(FATAL_ERROR "cli/exit_statuses.def: cannot read ${entry}")
    endif()
    set(value ${CMAKE_MATCH_1})
    set(when "${CMAKE_MATCH_2}")
    list(APPEND briefs "${value} ${CMAKE_MATCH_3}")
    # The manual: a sentence.
    string(SUBSTRING "${when}" 0 1 first)
    string(TOUPPER "${first}" first)
    string(SUBSTRING "${when}" 1 -1 rest)
    string(APPEND man ".TP\n.B ${value}\n${first}${rest}.\n")
    # The user's README: "    0   when", wrapped under the text's start.
    string(REPLACE " " ";" words "${when}")
    set(line "    ${value}  ")
    foreach(word IN LISTS words)
      string(LENGTH "${line} ${word}" length)
      if(length GREATER 72)
        string(APPEND list "${line}\n")
        set(line "       ")
      endif()
      string(APPEND line " ${word}")
    endforeach()
    string(APPEND list "${line}\n")
    list(APPEND rows "| ${value} | ${when} |")
  endforeach()
  string(REGEX REPLACE "\n$" "" man "${man}")
  string(REGEX REPLACE "\n$" "" list "${list}")
  set(TARNWICK_EXIT_STATUSES "${man}" PARENT_SCOPE)
  set(TARNWICK_EXIT_STATUS_LIST "${list}" PARENT_SCOPE)
  set(TARNWICK_EXIT_STATUS_ROWS "${rows}" PARENT_SCOPE)
  # The help note: one sentence, wrapped as the note's other lines are.
  list(JOIN briefs ", " sentence)
  string(REPLACE " " ";" words "Exit status: ${sentence}.")
  set(help "")
  set(line " ")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(length GREATER 75)
      string(APPEND help "\"${line}\\n\"\n")
      set(line " ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  string(APPEND help "\"${line}\\n\"")
  set(TARNWICK_HELP_EXIT_STATUSES "${help}" PARENT_SCOPE)
endfunction()

# The options of cli/options.def. tarnwick_options() sets, in the caller's
# scope, TARNWICK_OPTIONS (their names), TARNWICK_OPTION_<name>, the
# manual's heading for one (".TP" and the option with its value), and
# TARNWICK_OPTION_LIST, the user's README's list: each option with its value
# and what it does, indented.
function(tarnwick_options)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../cli/options.def entries REGEX "^TARNWICK_OPTION\\(")
  set(names "")
  set(list "")
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^TARNWICK_OPTION\\(([A-Za-z]+), \"([-a-z]+)\", \"([^\"]*)\", \"([^\"]*)\"\\)$")
      message(FATAL_ERROR "cli/options.def: cannot read ${entry}")
    endif()
    set(name ${CMAKE_MATCH_1})
    list(APPEND names ${name})
    string(APPEND list "    ${CMAKE_MATCH_2}${CMAKE_MATCH_3}\n        ${CMAKE_MATCH_4}\n")
    string(REPLACE "-" "\\-" option "${CMAKE_MATCH_2}")
    string(REPLACE "-" "\\-" value "${CMAKE_MATCH_3}")
    if(value STREQUAL "")
      set(TARNWICK_OPTION_${name} ".TP\n.B ${option}" PARENT_SCOPE)
    else()
      string(REGEX REPLACE "^=" "" value "${value}")
      set(TARNWICK_OPTION_${name} ".TP\n.BI ${option}= ${value}" PARENT_SCOPE)
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" list "${list}")
  set(TARNWICK_OPTIONS ${names} PARENT_SCOPE)
  set(TARNWICK_OPTION_LIST "${list}" PARENT_SCOPE)
endfunction()

# Writes the header messages.cc takes the help note's exit statuses from,
# TARNWICK_HELP_EXIT_STATUSES, to `path`. Also run as a script, for a build
# without CMake's project (the Python package):
#   cmake -DHELP_HEADER=<path> -P Diagnostics.cmake
function(tarnwick_write_help_header path)
  tarnwick_exit_statuses()
  string(REPLACE "\n" " \\\n" lines "${TARNWICK_HELP_EXIT_STATUSES}")
  file(CONFIGURE OUTPUT ${path}
       CONTENT "// Made from cli/exit_statuses.def by CMake.\n#define TARNWICK_HELP_EXIT_STATUSES \\\n${lines}\n")
endfunction()

# The messages the manual explains: @TARNWICK_MESSAGE_<name>@ lines.
function(tarnwick_manual_messages out manual)
  file(STRINGS ${manual} lines REGEX "^@TARNWICK_MESSAGE_[A-Za-z0-9]+@$")
  list(TRANSFORM lines REPLACE "^@TARNWICK_MESSAGE_([A-Za-z0-9]+)@$" "\\1")
  set(${out} ${lines} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED HELP_HEADER)
  tarnwick_write_help_header(${HELP_HEADER})
elseif(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tarnwick_diagnostics()
  tarnwick_manual_messages(explained ${SOURCE_DIR}/man/tarnwick.1.in)
  set(missing ${TARNWICK_MESSAGES})
  list(REMOVE_ITEM missing ${explained})
  set(stale ${explained})
  list(REMOVE_ITEM stale ${TARNWICK_MESSAGES})
  if(missing OR stale)
    message(FATAL_ERROR "man/tarnwick.1.in must explain every message of messages/diagnostics.def "
                        "under DIAGNOSTICS, each on a line @TARNWICK_MESSAGE_<name>@ above its text.\n"
                        "Not explained: ${missing}\nExplained but no longer a message: ${stale}")
  endif()
  list(LENGTH TARNWICK_MESSAGES count)
  message(STATUS "the manual explains all ${count} messages")
  tarnwick_options()
  file(STRINGS ${SOURCE_DIR}/man/tarnwick.1.in documented REGEX "^@TARNWICK_OPTION_[A-Za-z]+@$")
  list(TRANSFORM documented REPLACE "^@TARNWICK_OPTION_([A-Za-z]+)@$" "\\1")
  if(NOT documented STREQUAL TARNWICK_OPTIONS)
    message(FATAL_ERROR "man/tarnwick.1.in must document every option of cli/options.def under "
                        "OPTIONS, in its order, each on a line @TARNWICK_OPTION_<name>@ above its "
                        "text: ${TARNWICK_OPTIONS}; it has ${documented}")
  endif()
  message(STATUS "the manual documents all options")
  # README.md's table of exit statuses says what the list says.
  tarnwick_exit_statuses()
  file(READ ${SOURCE_DIR}/README.md readme)
  foreach(row IN LISTS TARNWICK_EXIT_STATUS_ROWS)
    string(FIND "${readme}" "${row}\n" at)
    if(at LESS 0)
      message(FATAL_ERROR "README.md's exit statuses must have the row of cli/exit_statuses.def:\n${row}")
    endif()
  endforeach()
  message(STATUS "README.md's table has every exit status")
endif()

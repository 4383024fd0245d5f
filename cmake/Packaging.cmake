# The signals the output guard cleans up after, as cli/ending_signals.def
# lists them, joined with ", " into `out`: the man page names them from here.
function(tarnwick_ending_signals out)
  file(STRINGS ${PROJECT_SOURCE_DIR}/cli/ending_signals.def lines REGEX "^TARNWICK_SIGNAL\\(SIG[A-Z0-9]+\\)$")
  list(TRANSFORM lines REPLACE "^TARNWICK_SIGNAL\\((SIG[A-Z0-9]+)\\)$" "\\1")
  list(JOIN lines ", " names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/Diagnostics.cmake)
# The manual's headings and the user's README's list of messages, and both
# documents' exit statuses.
tarnwick_diagnostics()
tarnwick_exit_statuses()
tarnwick_options()
# The user's README describes tarnwick_relocate() in its own file's words:
# the comment at its head.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/tarnwickRelocate.cmake head REGEX "^#")
set(TARNWICK_RELOCATE_DOC "")
foreach(line IN LISTS head)
  if(line MATCHES "^# The tool's rule")
    break()
  endif()
  string(REGEX REPLACE "^# ?" "" line "${line}")
  string(APPEND TARNWICK_RELOCATE_DOC "${line}\n")
endforeach()
string(STRIP "${TARNWICK_RELOCATE_DOC}" TARNWICK_RELOCATE_DOC)

# Installing and packaging: on Linux bin/, the man page and the docs under
# share/, packed as a .deb; on Windows the executable and the docs side by
# side, packed as a .zip.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Named in the .deb, its changelog and its copyright file.
set(TARNWICK_MAINTAINER "The tarnwick authors <tarnwick@example.org>"
    CACHE STRING "Maintainer named in the packages")

# Folders as Debian wants them whatever the builder's umask, so that two
# builds give the same package.
set(TARNWICK_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${TARNWICK_DIRECTORY_PERMISSIONS})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${TARNWICK_DIRECTORY_PERMISSIONS})

if(WIN32)
  install(TARGETS tarnwick EXPORT tarnwickTargets RUNTIME DESTINATION .)
  # The user's README, as on Linux, and the licence, with Windows' line ends:
  # the lines a variable brings as well.
  string(REPLACE "\n" "\r\n" TARNWICK_MESSAGE_LIST "${TARNWICK_MESSAGE_LIST}")
  string(REPLACE "\n" "\r\n" TARNWICK_EXIT_STATUS_LIST "${TARNWICK_EXIT_STATUS_LIST}")
  string(REPLACE "\n" "\r\n" TARNWICK_OPTION_LIST "${TARNWICK_OPTION_LIST}")
  string(REPLACE "\n" "\r\n" TARNWICK_RELOCATE_DOC "${TARNWICK_RELOCATE_DOC}")
  configure_file(packaging/README.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE
          DESTINATION .)
  install(FILES examples/blinky.s19 DESTINATION examples)
  # Windows has no man: the manual goes in the zip as text.
  find_program(TARNWICK_GROFF groff)
  if(NOT TARNWICK_GROFF)
    message(FATAL_ERROR "groff is needed to put the manual in the zip (Debian: groff-base)")
  endif()
  tarnwick_ending_signals(TARNWICK_ENDING_SIGNALS)
  configure_file(man/tarnwick.1.in ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1 @ONLY)
  set(manual ${CMAKE_CURRENT_BINARY_DIR}/tarnwick-manual.txt)
  add_custom_command(
    OUTPUT ${manual}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${TARNWICK_GROFF} -DMAN=${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1
            -DOUT=${manual} -P ${PROJECT_SOURCE_DIR}/cmake/ManualText.cmake
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1 ${PROJECT_SOURCE_DIR}/cmake/ManualText.cmake
    VERBATIM)
  add_custom_target(tarnwick_manual ALL DEPENDS ${manual})
  install(FILES ${manual} DESTINATION .)
  set(TARNWICK_CMAKE_DIR cmake)
else()
  install(TARGETS tarnwick EXPORT tarnwickTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # As Debian lays it out: the man page and the changelog compressed with no
  # name or time inside, the licence in a machine-readable copyright file.
  # Both carry the version of project().
  find_program(TARNWICK_GZIP gzip)
  if(NOT TARNWICK_GZIP)
    message(FATAL_ERROR "gzip is needed to compress the man page")
  endif()
  set(docs ${CMAKE_CURRENT_BINARY_DIR}/docs)
  tarnwick_ending_signals(TARNWICK_ENDING_SIGNALS)
  configure_file(man/tarnwick.1.in ${docs}/tarnwick.1 @ONLY)
  configure_file(packaging/deb/changelog.in ${docs}/changelog @ONLY)
  configure_file(packaging/deb/copyright.in ${docs}/copyright @ONLY)
  # The user's README (how to run it, not how to build it), the zip's too.
  configure_file(packaging/README.txt.in ${docs}/README @ONLY)
  add_custom_command(
    OUTPUT ${docs}/tarnwick.1.gz ${docs}/changelog.gz
    COMMAND ${TARNWICK_GZIP} -9n -c ${docs}/tarnwick.1 > ${docs}/tarnwick.1.gz
    COMMAND ${TARNWICK_GZIP} -9n -c ${docs}/changelog > ${docs}/changelog.gz
    DEPENDS ${docs}/tarnwick.1 ${docs}/changelog
    VERBATIM)
  add_custom_target(tarnwick_docs ALL DEPENDS ${docs}/tarnwick.1.gz ${docs}/changelog.gz)
  install(FILES ${docs}/tarnwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${docs}/README ${docs}/copyright ${docs}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnwick)
  install(FILES examples/blinky.s19 DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnwick/examples)
  # The tool runs on the build machine whatever a project builds for: the
  # package is architecture-independent, under share/.
  set(TARNWICK_CMAKE_DIR ${CMAKE_INSTALL_DATAROOTDIR}/cmake/tarnwick)
endif()

# The CMake package: find_package(tarnwick 2.1) gives tarnwick::tarnwick and
# tarnwick_relocate(), installed and from this build folder alike.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tarnwickConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
configure_file(cmake/tarnwickConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/tarnwickConfig.cmake COPYONLY)
# tarnwick_relocate() refuses an address as the tool does, in its words.
set(TARNWICK_BAD_ADDRESS "${TARNWICK_MESSAGE_TEXT_kBadAddressMessage}")
set(TARNWICK_BAD_OPTION_VALUE "${TARNWICK_MESSAGE_TEXT_kBadOptionValue}")
configure_file(cmake/tarnwickRelocate.cmake ${CMAKE_CURRENT_BINARY_DIR}/tarnwickRelocate.cmake
               @ONLY)
export(EXPORT tarnwickTargets NAMESPACE tarnwick::
       FILE ${CMAKE_CURRENT_BINARY_DIR}/tarnwickTargets.cmake)
install(EXPORT tarnwickTargets NAMESPACE tarnwick:: DESTINATION ${TARNWICK_CMAKE_DIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tarnwickConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tarnwickConfigVersion.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tarnwickRelocate.cmake
        DESTINATION ${TARNWICK_CMAKE_DIR})

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "The tarnwick authors")
set(CPACK_PACKAGE_CONTACT "${TARNWICK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian shows these lines as they stand: at most 80 characters each.
set(CPACK_PACKAGE_DESCRIPTION
    "tarnwick moves every data record of an S-record file by one offset, chosen
so that the first data record lands on a given address, and adjusts each
record's checksum. Header and termination records are copied, count records
dropped, and every record keeps its layout. It streams in one pass with
constant memory, warns where the data has gaps, and leaves no partial output
when a run fails.")
# Packages carry this time on every file, not the build's, so that two builds
# give the same bytes; SOURCE_DATE_EPOCH in the environment overrides it.
set(TARNWICK_SOURCE_DATE_EPOCH 1797336000 CACHE STRING "Time stamped on packaged files")
configure_file(cmake/CPackOptions.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/CPackOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackOptions.cmake)
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${CMAKE_CURRENT_SOURCE_DIR}/README.md")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNWICK_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "srecord")
  set(CPACK_STRIP_FILES ON)
  if(CMAKE_OBJCOPY)
    set(CPACK_TARNWICK_OBJCOPY "${CMAKE_OBJCOPY}")
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/StripComment.cmake)
  endif()
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/NormaliseDeb.cmake)
endif()
# A list of what `cmake --install` put in place, for the uninstall target:
# written by it alone, and added to by each install, so that installs to
# several prefixes from this folder are all undone. cpack installs into a
# folder of its own first, and rewrites install_manifest.txt as it does; it
# sets TARNWICK_PACKAGING, so that this list is left as it was.
set(CPACK_CUSTOM_INSTALL_VARIABLES "TARNWICK_PACKAGING=TRUE")
set(TARNWICK_INSTALLED "${CMAKE_CURRENT_BINARY_DIR}/tarnwick-installed.txt")
install(CODE "
  if(NOT TARNWICK_PACKAGING)
    set(installed \"\")
    if(EXISTS \"${TARNWICK_INSTALLED}\")
      file(STRINGS \"${TARNWICK_INSTALLED}\" installed)
    endif()
    list(APPEND installed \${CMAKE_INSTALL_MANIFEST_FILES})
    list(REMOVE_DUPLICATES installed)
    list(JOIN installed \"\\n\" installed)
    file(WRITE \"${TARNWICK_INSTALLED}\" \"\${installed}\\n\")
  endif()")
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${TARNWICK_INSTALLED} -P
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Taking away what cmake --install put in place"
  VERBATIM)

include(CPack)

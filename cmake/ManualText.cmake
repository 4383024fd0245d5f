# Formats the man page MAN as plain text with Windows' line ends into OUT,
# for the zip, which has no man: cmake -DGROFF=... -DMAN=... -DOUT=... -P
execute_process(COMMAND "${GROFF}" -man -Tascii -P-c -P-b -P-u "${MAN}"
                OUTPUT_VARIABLE text RESULT_VARIABLE failed)
if(failed OR text STREQUAL "")
  message(FATAL_ERROR "groff could not format ${MAN}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")

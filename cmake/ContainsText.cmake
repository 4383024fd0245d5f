# cmake -DFILE=path -DTEXT=words -P ContainsText.cmake: fails unless FILE
# holds TEXT, white space taken as one blank in both.
file(READ "${FILE}" content)
string(REGEX REPLACE "[ \t\r\n]+" " " content "${content}")
string(REGEX REPLACE "[ \t\r\n]+" " " TEXT "${TEXT}")
string(FIND "${content}" "${TEXT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${FILE} does not say: ${TEXT}")
endif()

# Turns FILE into DOS text: CR LF line ends; fails on a line over 80
# columns, and on any byte beyond ASCII, which `type` would show in the
# console's own code page (437, 850, ...) as something else.
file(READ ${FILE} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REGEX MATCH "[^\t\n -~]" other "${text}")
if(NOT other STREQUAL "")
  message(FATAL_ERROR "${FILE}: a character beyond ASCII: ${other}")
endif()
string(REPEAT "[^\n]" 81 over_80)
string(REGEX MATCH "${over_80}" long "${text}")
if(long)
  message(FATAL_ERROR "${FILE}: a line is over 80 columns: ${long}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${FILE} "${text}")

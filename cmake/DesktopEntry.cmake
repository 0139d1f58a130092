# Writes the menu entry DESKTOP_SOURCE to DESKTOP_OUTPUT with its Exec line naming
# DESKTOP_PROGRAM by its full path. A path with characters that the entry's command line
# treats specially is quoted, with the escapes that quoting and the entry's own string
# syntax both ask for; "%" is doubled so that it is not taken for a field code.
file(READ "${DESKTOP_SOURCE}" entry)
set(program "${DESKTOP_PROGRAM}")
string(REPLACE "%" "%%" program "${program}")
if(program MATCHES "[^A-Za-z0-9_./+%-]")
  foreach(special "\\" "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" program "${program}")
  endforeach()
  string(REPLACE "\\" "\\\\" program "${program}")
  set(program "\"${program}\"")
endif()
set(source_entry "${entry}")
string(REPLACE "\nExec=pagewarden " "\nExec=${program} " entry "${entry}")
string(REPLACE "\nExec=pagewarden\n" "\nExec=${program}\n" entry "${entry}")
if(entry STREQUAL source_entry)
  message(FATAL_ERROR "${DESKTOP_SOURCE} has no Exec line that starts pagewarden")
endif()
file(WRITE "${DESKTOP_OUTPUT}" "${entry}")

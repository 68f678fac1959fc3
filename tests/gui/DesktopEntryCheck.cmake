# Writes the launcher's menu entry for a folder whose name holds a blank, quotes, a dollar
# sign and a percent sign, and checks that every line points into that folder as the desktop
# entry format reads it.
set(folder "${WORK}/my \"kX\" $HOME 100%")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${folder}")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DCMAKE_INSTALL_PREFIX=${folder}"
                        "-DVQ_DESKTOP_TEMPLATE=${TEMPLATE}" -P "${SCRIPT}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "writing the entry failed: ${result}")
endif()
file(READ "${folder}/kxpanel.desktop" entry)
foreach(line
    "Exec=\"${WORK}/my \\\\\"kX\\\\\" \\\\$HOME 100%%/kxpanel\""
    "Path=${folder}"
    "Icon=${folder}/kxpanel.svg"
    "Name=startdeck"
    "StartupNotify=true"
    "SingleMainWindow=true")
  string(FIND "${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing line: ${line}\nin:\n${entry}")
  endif()
endforeach()
# A list value on its own: its semicolons would split the list above.
string(FIND "${entry}" "\nKeywords=conference;meeting;desktop sharing;" at)
if(at EQUAL -1)
  message(FATAL_ERROR "missing the search keywords in:\n${entry}")
endif()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND "${VALIDATE}" "${folder}/kxpanel.desktop" RESULT_VARIABLE result
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # Validators older than the format's version 1.5 (0.26 in Debian 12) call its
  # SingleMainWindow key unknown: that one complaint is forgiven, any other fails.
  string(REGEX REPLACE "[^\n]*error: file contains key \"SingleMainWindow\" in group \"Desktop Entry\", but keys extending the format should start with \"X-\"\n?"
         "" rest "${out}")
  if(NOT result EQUAL 0 AND rest MATCHES "error")
    message(FATAL_ERROR "desktop-file-validate: ${out}")
  endif()
endif()
file(REMOVE_RECURSE "${WORK}")

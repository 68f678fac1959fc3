# Writes kxpanel.desktop into the installation folder, pointing at the folder it lands in.
get_filename_component(folder "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)

# Exec takes a quoted argument: ", `, $ and \ are escaped inside the quotes, then every \ is
# doubled as in any value of the file; a % is written twice.
set(quoted "${folder}/kxpanel")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(VQ_DESKTOP_EXEC "\"${quoted}\"")
# Other values only double their backslashes.
string(REPLACE "\\" "\\\\" VQ_DESKTOP_PATH "${folder}")
set(VQ_DESKTOP_ICON "${VQ_DESKTOP_PATH}/kxpanel.svg")

set(target "$ENV{DESTDIR}${folder}/kxpanel.desktop")
message(STATUS "Installing: ${target}")
configure_file("${VQ_DESKTOP_TEMPLATE}" "${target}" @ONLY)

# A plug-in library: the static runtime compiled in, bound to its own copies of every
# singleton (-Bsymbolic on Linux; a DLL is bound to itself), no "lib" prefix, loaded at run time.
function(vq_add_plugin name)
  cmake_parse_arguments(P "NO_INSTALL" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE vq_framework ${P_LIBS})
  if(WIN32)
    # A DLL always binds to its own symbols.
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  else()
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
  endif()
  if(NOT P_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION ${VQ_INSTALL_DIR})
  endif()
endfunction()

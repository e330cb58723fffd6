# Writes the .def from which dlltool builds the clients' import library: one line
# "decorated@n @ordinal == ExportName" for each export of the DLL's .def.
function(tormeli_client_def dll_def out_def)
  file(STRINGS ${dll_def} lines)
  set(content "LIBRARY tormeli.dll\nEXPORTS\n")
  foreach(line IN LISTS lines)
    # undecorated export:  Name=Name@n @ord
    if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)=([A-Za-z_][A-Za-z0-9_]*@[0-9]+)[ \t]+@([0-9]+)")
      string(APPEND content "  ${CMAKE_MATCH_2} @${CMAKE_MATCH_3} == ${CMAKE_MATCH_1}\n")
    # decorated export:    "_Name@n"=Name@n @ord
    elseif(line MATCHES "^[ \t]*\"([^\"]+)\"=([A-Za-z_][A-Za-z0-9_]*@[0-9]+)[ \t]+@([0-9]+)")
      string(APPEND content "  ${CMAKE_MATCH_2} @${CMAKE_MATCH_3} == ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  file(WRITE ${out_def}.tmp "${content}")
  configure_file(${out_def}.tmp ${out_def} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dll_def})
endfunction()

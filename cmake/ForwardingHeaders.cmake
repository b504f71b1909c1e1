# flash_migration_forwarding_headers(<folder> <header>...)
# A part shows its users only the headers meant for them: it gives them a folder that holds a
# forwarding copy of each of those headers alone (written here, at configure time), so that an
# include of any other header of the part fails to build. The part's own sources, and its tests,
# see the whole folder.
function(flash_migration_forwarding_headers folder)
  foreach(header IN LISTS ARGN)
    file(CONFIGURE OUTPUT ${folder}/${header}
         CONTENT "#include \"${CMAKE_CURRENT_SOURCE_DIR}/${header}\"\n")
  endforeach()
endfunction()

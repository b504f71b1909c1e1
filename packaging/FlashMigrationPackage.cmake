# flash_migration_add_package(OUTPUT <file> PROGRAM <target> BUNDLE_DIR <folder> [DEPENDS <files>...])
#
# Adds the build rule that makes one single-file package: the PROGRAM target's executable with
# an archive of BUNDLE_DIR (which holds esptool, the images and optionally
# migration_version.json) appended. List the bundle's files in DEPENDS so that a changed image
# makes the package again. The caller adds a target that depends on OUTPUT.
set(FLASH_MIGRATION_MAKE_PACKAGE "${CMAKE_CURRENT_LIST_DIR}/make_package.cmake")

function(flash_migration_add_package)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;PROGRAM;BUNDLE_DIR" "DEPENDS")
  foreach(required OUTPUT PROGRAM BUNDLE_DIR)
    if(NOT arg_${required})
      message(FATAL_ERROR "flash_migration_add_package: ${required} is required")
    endif()
  endforeach()
  get_filename_component(name "${arg_OUTPUT}" NAME)
  add_custom_command(
    OUTPUT "${arg_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${arg_PROGRAM}>"
            "-DBUNDLE_DIR=${arg_BUNDLE_DIR}" "-DOUTPUT=${arg_OUTPUT}"
            "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}.package-work"
            -P "${FLASH_MIGRATION_MAKE_PACKAGE}"
    DEPENDS ${arg_PROGRAM} "${FLASH_MIGRATION_MAKE_PACKAGE}" ${arg_DEPENDS}
    COMMENT "Packaging ${name} with ${arg_BUNDLE_DIR}"
    VERBATIM)
endfunction()

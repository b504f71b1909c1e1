# What a Windows release holds besides the two single-file packages (FlashMigrationPackage.cmake):
#
# flash_migration_add_msi(OUTPUT <msi> BUNDLE_DIR <folder> [VERSION <x.y.z>] [DEPENDS <files>...])
#
# Adds the build rule of the per-machine MSI (windows_msi.cmake) of the desktop program's folder,
# the console program's (both as they ship: stripped and, given a certificate, signed) and
# BUNDLE_DIR, itself signed when the build is given a certificate (windows_signing.cmake).
# <name of the msi>.definitions in the calling folder of the build tree holds the script's
# definitions but OUTPUT, WORK_DIR and SIGN_COMMAND, one a line. VERSION is the project's unless given (the tests make a next one).
#
# flash_migration_add_zip(OUTPUT <zip> BUNDLE_DIR <folder> [DEPENDS <files>...])
#
# Adds the build rule of the zip (windows_zip.cmake) of the desktop program's folder with
# BUNDLE_DIR. List the bundle's files in DEPENDS of both, as for a package. The caller adds a
# target that depends on OUTPUT.
find_program(FLASH_MIGRATION_WIXL wixl REQUIRED)  # msitools' wixl
# The identity of the product for Windows Installer across all its versions: an MSI with the same
# UpgradeCode replaces the one installed. Keep it for as long as the product is the same one.
set(FLASH_MIGRATION_MSI_UPGRADE_CODE "579FF212-4CC2-439D-8D99-641090778BFC" CACHE STRING
    "The MSI's UpgradeCode, the same for every version of the product")
set(FLASH_MIGRATION_MSI_MANUFACTURER "Velmora" CACHE STRING
    "The publisher an installed MSI shows in Windows' list of apps")
# The signing command (FLASH_MIGRATION_SIGN_CERT and _KEY): an MSI is signed like the rest.
include(${CMAKE_CURRENT_LIST_DIR}/windows_signing.cmake)

function(flash_migration_add_msi)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;BUNDLE_DIR;VERSION" "DEPENDS")
  flash_migration_require_arguments(flash_migration_add_msi OUTPUT BUNDLE_DIR)
  if(NOT arg_VERSION)
    set(arg_VERSION "${PROJECT_VERSION}")
  endif()
  get_filename_component(name "${arg_OUTPUT}" NAME)
  set(sign "")
  if(COMMAND flash_migration_windows_sign_command)
    flash_migration_windows_sign_command(sign_list "@FILE@")
    list(JOIN sign_list "|" sign)
  endif()
  set(definitions
      "-DDESKTOP_FOLDER=${CMAKE_BINARY_DIR}/desktop"
      "-DCONSOLE_PROGRAM=${CMAKE_BINARY_DIR}/console-folder/flash_migration.exe"
      "-DBUNDLE_DIR=${arg_BUNDLE_DIR}" "-DICON=${FLASH_MIGRATION_ICON_ICO}"
      "-DVERSION=${arg_VERSION}" "-DPRODUCT_NAME=${FLASH_MIGRATION_PRODUCT_NAME}"
      "-DMANUFACTURER=${FLASH_MIGRATION_MSI_MANUFACTURER}"
      "-DUPGRADE_CODE=${FLASH_MIGRATION_MSI_UPGRADE_CODE}" "-DWIXL=${FLASH_MIGRATION_WIXL}")
  # The same definitions, one a line, in the build tree: a test makes the MSI again with them,
  # signed as the build signs when it is given a certificate.
  list(JOIN definitions "\n" lines)
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${name}.definitions" "${lines}\n")
  add_custom_command(
    OUTPUT "${arg_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${arg_OUTPUT}"
            "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}-work" ${definitions}
            "-DSIGN_COMMAND=${sign}" -P "${FLASH_MIGRATION_WINDOWS_RELEASE_DIR}/windows_msi.cmake"
    DEPENDS flash_migration_folder flash_migration_gui_folder
            "$<TARGET_PROPERTY:flash_migration_folder,FLASH_MIGRATION_STAMP>"
            "$<TARGET_PROPERTY:flash_migration_gui_folder,FLASH_MIGRATION_STAMP>"
            "${FLASH_MIGRATION_ICON_ICO}" "${FLASH_MIGRATION_WINDOWS_RELEASE_DIR}/windows_msi.cmake"
            ${FLASH_MIGRATION_SIGN_INPUTS} ${arg_DEPENDS}
    COMMENT "Making the MSI ${name} with ${arg_BUNDLE_DIR}"
    VERBATIM)
endfunction()

function(flash_migration_add_zip)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;BUNDLE_DIR" "DEPENDS")
  flash_migration_require_arguments(flash_migration_add_zip OUTPUT BUNDLE_DIR)
  get_filename_component(name "${arg_OUTPUT}" NAME)
  add_custom_command(
    OUTPUT "${arg_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${arg_OUTPUT}"
            "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}-work"
            "-DDESKTOP_FOLDER=${CMAKE_BINARY_DIR}/desktop" "-DBUNDLE_DIR=${arg_BUNDLE_DIR}"
            "-DTOP=${FLASH_MIGRATION_PRODUCT_NAME}"
            -P "${FLASH_MIGRATION_WINDOWS_RELEASE_DIR}/windows_zip.cmake"
    DEPENDS flash_migration_gui_folder
            "$<TARGET_PROPERTY:flash_migration_gui_folder,FLASH_MIGRATION_STAMP>"
            "${FLASH_MIGRATION_WINDOWS_RELEASE_DIR}/windows_zip.cmake" ${arg_DEPENDS}
    COMMENT "Making the zip ${name} with ${arg_BUNDLE_DIR}"
    VERBATIM)
endfunction()
set(FLASH_MIGRATION_WINDOWS_RELEASE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# flash_migration_windows_resources(<target> DESCRIPTION <text> FILE_NAME <name>
#                                   [QT_SETS_DPI] [COMMON_CONTROLS])
#
# Gives a Windows exe what Explorer, the loader and the shell read from it, compiled with the
# resource compiler (windres) from windows_program.rc.in:
# - an embedded manifest (windows_program.manifest.in): run as the invoker, never elevated; made
#   for Windows 10 and 11, so that Windows runs it without the shims of older releases; long
#   paths; per-monitor DPI awareness, unless QT_SETS_DPI (Qt sets its own at start-up and warns
#   when a manifest has set it first); and with COMMON_CONTROLS the version 6 common controls, so
#   that a MessageBoxW looks like the system's own boxes rather than Windows 95's;
# - a version resource: the product name (PRODUCT_NAME of core/flash_migration.h), DESCRIPTION
#   (what Task Manager and the Properties' Details tab show), the project version as the file
#   and product version, and FILE_NAME, the name the exe ships under;
# - the program icon (gui/icon), as IDI_ICON1, the name Qt's windows take their class icon from.
# Does nothing outside Windows builds.
if(NOT WIN32)
  function(flash_migration_windows_resources)
  endfunction()
  return()
endif()
enable_language(RC)

set(FLASH_MIGRATION_WINDOWS_RC_IN "${CMAKE_CURRENT_LIST_DIR}/windows_program.rc.in")
set(FLASH_MIGRATION_WINDOWS_MANIFEST_IN "${CMAKE_CURRENT_LIST_DIR}/windows_program.manifest.in")
# The one place the product's name is written is the core's contract.
file(STRINGS "${PROJECT_SOURCE_DIR}/core/flash_migration.h" product_line
     REGEX "PRODUCT_NAME = \"[^\"]+\"")
string(REGEX REPLACE ".*PRODUCT_NAME = \"([^\"]+)\".*" "\\1" FLASH_MIGRATION_PRODUCT_NAME
       "${product_line}")
if(NOT FLASH_MIGRATION_PRODUCT_NAME)
  message(FATAL_ERROR "No PRODUCT_NAME in core/flash_migration.h")
endif()

function(flash_migration_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "QT_SETS_DPI;COMMON_CONTROLS" "DESCRIPTION;FILE_NAME" "")
  flash_migration_require_arguments(flash_migration_windows_resources DESCRIPTION FILE_NAME)
  if(NOT FLASH_MIGRATION_ICON_ICO)
    message(FATAL_ERROR "flash_migration_windows_resources: gui/icon comes first")
  endif()
  set(DPI_AWARENESS "")
  if(NOT arg_QT_SETS_DPI)
    # dpiAware for Windows before 10 1607, which reads no dpiAwareness.
    string(CONCAT DPI_AWARENESS
      "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">"
      "true/pm</dpiAware>\n"
      "      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
      "PerMonitorV2</dpiAwareness>\n")
  endif()
  set(COMMON_CONTROLS "")
  if(arg_COMMON_CONTROLS)
    string(CONCAT COMMON_CONTROLS
      "  <dependency>\n"
      "    <dependentAssembly>\n"
      "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" "
      "version=\"6.0.0.0\" processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" "
      "language=\"*\"/>\n"
      "    </dependentAssembly>\n"
      "  </dependency>\n")
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources")
  set(MANIFEST "${dir}/${target}.manifest")
  set(ICON "${FLASH_MIGRATION_ICON_ICO}")
  set(DESCRIPTION "${arg_DESCRIPTION}")
  set(FILE_NAME "${arg_FILE_NAME}")
  set(PRODUCT_NAME "${FLASH_MIGRATION_PRODUCT_NAME}")
  set(VERSION "${PROJECT_VERSION}")
  set(VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
  if(NOT "${PROJECT_VERSION_PATCH}" STREQUAL "")
    set(VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  endif()
  foreach(text DESCRIPTION FILE_NAME PRODUCT_NAME)
    # A double quote would end the resource compiler's string, a backslash start an escape.
    if("${${text}}" MATCHES "[\"\\\\]")
      message(FATAL_ERROR "flash_migration_windows_resources: no quote or backslash in ${text}")
    endif()
  endforeach()
  configure_file("${FLASH_MIGRATION_WINDOWS_MANIFEST_IN}" "${MANIFEST}" @ONLY)
  configure_file("${FLASH_MIGRATION_WINDOWS_RC_IN}" "${dir}/${target}.rc" @ONLY)
  target_sources(${target} PRIVATE "${dir}/${target}.rc")
  # The resource compiler's own dependencies are not seen by the build: the manifest and the icon
  # are named here.
  set_source_files_properties("${dir}/${target}.rc" PROPERTIES
    OBJECT_DEPENDS "${MANIFEST};${FLASH_MIGRATION_ICON_ICO}")
  add_dependencies(${target} flash_migration_gui_icon)
endfunction()

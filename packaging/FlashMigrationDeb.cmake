# flash_migration_add_deb(OUTPUT <file.deb> BUNDLE_DIR <folder> [DEPENDS <files>...])
#
# Adds the build rule that makes the .deb (make_deb.cmake) of both programs with BUNDLE_DIR, which
# holds esptool, the images and optionally migration_version.json. List the bundle's files in
# DEPENDS so that a changed image makes the package again. The caller adds a target that depends
# on OUTPUT. FLASH_MIGRATION_DEB_SUPPORTED says whether this build can make one at all, and
# FLASH_MIGRATION_DEB_MISSING, when it cannot, why.
#
# The package's identity: FLASH_MIGRATION_APP_ID names the menu entry, the metainfo and the icon;
# FLASH_MIGRATION_DEB_MAINTAINER and FLASH_MIGRATION_VENDOR are the vendor's, who builds the
# package with its own images.
set(FLASH_MIGRATION_MAKE_DEB "${CMAKE_CURRENT_LIST_DIR}/make_deb.cmake")
set(FLASH_MIGRATION_DEB_SOURCES "${CMAKE_CURRENT_LIST_DIR}/deb")
set(FLASH_MIGRATION_APP_ID "com.dravon.FlashMigration")
set(FLASH_MIGRATION_DEB_MAINTAINER "Dravon Support <support@dravon.com>" CACHE STRING
    "The Maintainer of the .deb, \"Name <address>\"")
set(FLASH_MIGRATION_VENDOR "Dravon" CACHE STRING
    "Who ships the .deb with its images, as its copyright file names them")

set(FLASH_MIGRATION_DEB_SUPPORTED FALSE)
set(FLASH_MIGRATION_DEB_MISSING "")
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING)
  set(FLASH_MIGRATION_DEB_MISSING "a .deb is made by a Linux build for its own machine")
elseif(NOT TARGET flash_migration_gui OR NOT FLASH_MIGRATION_ICON_PNGS)
  set(FLASH_MIGRATION_DEB_MISSING
      "the .deb needs the desktop program and its icon (FLASH_MIGRATION_BUILD_GUI)")
else()
  find_program(FLASH_MIGRATION_DPKG dpkg)
  find_program(FLASH_MIGRATION_DPKG_DEB dpkg-deb)
  find_program(FLASH_MIGRATION_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(FLASH_MIGRATION_DPKG_PARSECHANGELOG dpkg-parsechangelog)
  find_program(FLASH_MIGRATION_GZIP gzip)
  foreach(tool DPKG DPKG_DEB DPKG_SHLIBDEPS DPKG_PARSECHANGELOG GZIP)
    if(NOT FLASH_MIGRATION_${tool})
      string(TOLOWER "${tool}" name)
      string(REPLACE "_" "-" name "${name}")
      set(FLASH_MIGRATION_DEB_MISSING "the .deb needs ${name} (Debian package dpkg-dev)")
    endif()
  endforeach()
  if(NOT FLASH_MIGRATION_DEB_MISSING)
    execute_process(COMMAND "${FLASH_MIGRATION_DPKG}" --print-architecture
                    OUTPUT_VARIABLE FLASH_MIGRATION_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(FLASH_MIGRATION_DEB_SUPPORTED TRUE)
  endif()
endif()

# The package's file name as Debian names it.
set(FLASH_MIGRATION_DEB_NAME
    "flash-migration_${PROJECT_VERSION}_${FLASH_MIGRATION_DEB_ARCH}.deb")

function(flash_migration_add_deb)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;BUNDLE_DIR" "DEPENDS")
  flash_migration_require_arguments(flash_migration_add_deb OUTPUT BUNDLE_DIR)
  if(NOT FLASH_MIGRATION_DEB_SUPPORTED)
    message(FATAL_ERROR "flash_migration_add_deb: ${FLASH_MIGRATION_DEB_MISSING}")
  endif()
  get_filename_component(name "${arg_OUTPUT}" NAME)
  file(GLOB sources "${FLASH_MIGRATION_DEB_SOURCES}/*")
  set(desktop_entry "${PROJECT_SOURCE_DIR}/gui/flash_migration_gui.desktop")
  set(icon_svg "${PROJECT_SOURCE_DIR}/gui/icon/flash_migration_gui.svg")
  list(JOIN FLASH_MIGRATION_ICON_PNGS "|" icon_pngs)
  add_custom_command(
    OUTPUT "${arg_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" "-DCONSOLE=$<TARGET_FILE:flash_migration>"
            "-DGUI=$<TARGET_FILE:flash_migration_gui>" "-DBUNDLE_DIR=${arg_BUNDLE_DIR}"
            "-DOUTPUT=${arg_OUTPUT}" "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}.work"
            "-DSOURCE_DIR=${FLASH_MIGRATION_DEB_SOURCES}" "-DDESKTOP_ENTRY=${desktop_entry}"
            "-DBRIDGE_LISTS=$<TARGET_FILE:flash_migration_bridge_lists>"
            "-DVERSION=${PROJECT_VERSION}" "-DARCH=${FLASH_MIGRATION_DEB_ARCH}"
            "-DAPP_ID=${FLASH_MIGRATION_APP_ID}" "-DMAINTAINER=${FLASH_MIGRATION_DEB_MAINTAINER}"
            "-DVENDOR=${FLASH_MIGRATION_VENDOR}" "-DINSTALLED_DIR=${FLASH_MIGRATION_INSTALLED_DIR}"
            "-DSTRIP=${CMAKE_STRIP}" "-DPATCHELF=${FLASH_MIGRATION_PATCHELF}"
            "-DOBJDUMP=${CMAKE_OBJDUMP}" "-DDPKG_DEB=${FLASH_MIGRATION_DPKG_DEB}"
            "-DDPKG_SHLIBDEPS=${FLASH_MIGRATION_DPKG_SHLIBDEPS}"
            "-DDPKG_PARSECHANGELOG=${FLASH_MIGRATION_DPKG_PARSECHANGELOG}"
            "-DGZIP=${FLASH_MIGRATION_GZIP}" "-DICON_SVG=${icon_svg}" "-DICON_PNGS=${icon_pngs}"
            -P "${FLASH_MIGRATION_MAKE_DEB}"
    DEPENDS flash_migration flash_migration_gui flash_migration_bridge_lists
            flash_migration_gui_icon ${FLASH_MIGRATION_ICON_PNGS} "${icon_svg}"
            "${FLASH_MIGRATION_MAKE_DEB}" ${sources} "${desktop_entry}" ${arg_DEPENDS}
    COMMENT "Making ${name} with ${arg_BUNDLE_DIR}"
    VERBATIM)
endfunction()

# flash_migration_add_package(OUTPUT <file> PROGRAM <target> BUNDLE_DIR <folder>
#                             [DESKTOP] [DEPENDS <files>...])
#
# Adds the build rule that makes one single-file package: the launcher, then an archive of
# BUNDLE_DIR (which holds esptool, the images and optionally migration_version.json) together with
# the PROGRAM target's executable and the libraries it loads. A DESKTOP package also carries the Qt
# plugins below with their libraries, and its launcher shows a refusal in a box too. List the
# bundle's files in DEPENDS so that a changed image makes the package again. The caller adds a
# target that depends on OUTPUT.
#
# For Windows the bundle's tool is esptool.exe, and the program goes in as it was built: linked
# statically, it loads no library that Windows does not have.
set(FLASH_MIGRATION_MAKE_PACKAGE "${CMAKE_CURRENT_LIST_DIR}/make_package.cmake")
if(WIN32)
  set(FLASH_MIGRATION_PATCHELF "")
  set(FLASH_MIGRATION_ZSTD "")
  set(FLASH_MIGRATION_SPLIT "")
else()
  find_program(FLASH_MIGRATION_PATCHELF patchelf REQUIRED)
  find_program(FLASH_MIGRATION_ZSTD zstd REQUIRED)
  find_program(FLASH_MIGRATION_SPLIT split REQUIRED)
  if(NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "Packages need objdump (binutils) to read what their files need")
  endif()
  # Optional: names the Debian package of each library a package leaves to the system.
  find_program(FLASH_MIGRATION_DPKG_QUERY dpkg-query)
endif()

# The Qt plugins a desktop package carries: the X11 platform a technician's desktop uses (with
# its GLX integration), and the offscreen platform for tests. Debian's Qt leaves plugins out of
# find_package(Qt6), so each is found by its own file, as a target of the including folder.
set(FLASH_MIGRATION_QT_PLUGINS "")
if(TARGET Qt6::Gui)
  foreach(plugin QXcbIntegrationPlugin QXcbGlxIntegrationPlugin QOffscreenIntegrationPlugin)
    find_package(Qt6${plugin} CONFIG REQUIRED PATHS ${Qt6Gui_DIR} NO_DEFAULT_PATH)
    list(APPEND FLASH_MIGRATION_QT_PLUGINS Qt6::${plugin})
  endforeach()
endif()

function(flash_migration_add_package)
  cmake_parse_arguments(PARSE_ARGV 0 arg "DESKTOP" "OUTPUT;PROGRAM;BUNDLE_DIR" "DEPENDS")
  foreach(required OUTPUT PROGRAM BUNDLE_DIR)
    if(NOT arg_${required})
      message(FATAL_ERROR "flash_migration_add_package: ${required} is required")
    endif()
  endforeach()
  get_filename_component(name "${arg_OUTPUT}" NAME)
  set(plugin_files "")
  set(launcher flash_migration_launcher)
  if(arg_DESKTOP)
    set(launcher flash_migration_gui_launcher)
    foreach(plugin IN LISTS FLASH_MIGRATION_QT_PLUGINS)
      list(APPEND plugin_files "$<TARGET_FILE:${plugin}>")
    endforeach()
  endif()
  # '|' between them: a ';' would split the argument in two on its way to the script.
  list(JOIN plugin_files "|" plugin_list)
  add_custom_command(
    OUTPUT "${arg_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" "-DLAUNCHER=$<TARGET_FILE:${launcher}>"
            "-DPROGRAM=$<TARGET_FILE:${arg_PROGRAM}>" "-DBUNDLE_DIR=${arg_BUNDLE_DIR}"
            "-DOUTPUT=${arg_OUTPUT}" "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}.package-work"
            "-DPATCHELF=${FLASH_MIGRATION_PATCHELF}" "-DQT_PLUGINS=${plugin_list}"
            "-DZSTD=${FLASH_MIGRATION_ZSTD}" "-DOBJDUMP=${CMAKE_OBJDUMP}" "-DSTRIP=${CMAKE_STRIP}"
            "-DSPLIT=${FLASH_MIGRATION_SPLIT}"
            "-DDPKG_QUERY=${FLASH_MIGRATION_DPKG_QUERY}"
            "-DLIBRARY_ARCHITECTURE=${CMAKE_LIBRARY_ARCHITECTURE}"
            "-DTARGET_SYSTEM=${CMAKE_SYSTEM_NAME}"
            -P "${FLASH_MIGRATION_MAKE_PACKAGE}"
    DEPENDS ${arg_PROGRAM} ${launcher} "${FLASH_MIGRATION_MAKE_PACKAGE}"
            "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/base_system.cmake" ${arg_DEPENDS}
    COMMENT "Packaging ${name} with ${arg_BUNDLE_DIR}"
    VERBATIM)
endfunction()

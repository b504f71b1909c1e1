# flash_migration_add_package(OUTPUT <file> PROGRAM <target> BUNDLE_DIR <folder>
#                             [DESKTOP] [DEPENDS <files>...] [COMMAND_FILE <file>])
#
# Adds the build rule that makes one single-file package: the launcher, then an archive of
# BUNDLE_DIR (which holds esptool, the images and optionally migration_version.json) together with
# the PROGRAM target's executable and the libraries it loads. A DESKTOP package also carries the Qt
# plugins below with their libraries, and its launcher shows a refusal in a box too. List the
# bundle's files in DEPENDS so that a changed image makes the package again. The caller adds a
# target that depends on OUTPUT. COMMAND_FILE: also writes there the command that runs
# make_package.cmake for it, one argument a line, but for the signing definitions and the final
# `-P <script>`, for a test that makes the package again with a certificate of its own.
#
# For Windows the bundle's tool is esptool.exe. The console program goes in as it was built,
# stripped: linked statically, it loads no library that Windows does not have. The desktop
# program goes in laid out as windeployqt would (windows_folder.cmake), with Qt's DLLs, its plugins
# and the mingw runtime's DLLs beside it. Given a code-signing certificate
# (windows_signing.cmake), what a package carries is signed before it is packed, and the package
# after it is made.
#
# flash_migration_add_windows_folder(<folder> PROGRAM <target> [WITHOUT_QT]) (Windows builds)
#
# Adds the target <target>_folder, part of every build: the program laid out the same way in
# <folder>, a plain folder that runs on a machine without Qt, its files stripped as they ship.
# WITHOUT_QT: a program that uses no Qt, which gets no Qt plugins beside it. The target's property
# FLASH_MIGRATION_STAMP names the file that changes whenever the folder is laid out anew.
set(FLASH_MIGRATION_MAKE_PACKAGE "${CMAKE_CURRENT_LIST_DIR}/make_package.cmake")
set(FLASH_MIGRATION_SIGN_DEFINITIONS "")
# The build machine's zstd and split compress the payload in frames.
find_program(FLASH_MIGRATION_ZSTD zstd REQUIRED)
find_program(FLASH_MIGRATION_SPLIT split REQUIRED)
if(WIN32)
  set(FLASH_MIGRATION_PATCHELF "")
  # The build machine's: they cut the signing fields out of what the digest covers.
  find_program(FLASH_MIGRATION_HEAD head REQUIRED)
  find_program(FLASH_MIGRATION_TAIL tail REQUIRED)
  # A vendor's code-signing certificate, when given: what ships is signed with it.
  include(${CMAKE_CURRENT_LIST_DIR}/windows_signing.cmake)
  flash_migration_windows_sign_definitions(FLASH_MIGRATION_SIGN_DEFINITIONS)
else()
  find_program(FLASH_MIGRATION_PATCHELF patchelf REQUIRED)
  if(NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "Packages need objdump (binutils) to read what their files need")
  endif()
  # Optional: names the Debian package of each library a package leaves to the system.
  find_program(FLASH_MIGRATION_DPKG_QUERY dpkg-query)
endif()

# The Qt plugins a desktop package carries: the X11 platform a technician's desktop uses (with
# its GLX integration), and the offscreen platform for tests. Debian's Qt leaves plugins out of
# find_package(Qt6), so each is found by its own file, as a target of the including folder: the
# top folder includes this file once, so that every folder below sees the same ones.
# On Windows: the windows platform and the style that makes the window look like its
# neighbours.
set(FLASH_MIGRATION_QT_PLUGINS "")
if(WIN32)
  set(qt_plugins QWindowsIntegrationPlugin QWindowsVistaStylePlugin)
else()
  set(qt_plugins QXcbIntegrationPlugin QXcbGlxIntegrationPlugin QOffscreenIntegrationPlugin)
endif()
if(TARGET Qt6::Gui)
  foreach(plugin IN LISTS qt_plugins)
    if(NOT TARGET Qt6::${plugin})
      find_package(Qt6${plugin} CONFIG REQUIRED PATHS ${Qt6Gui_DIR} ${Qt6Widgets_DIR}
                   NO_DEFAULT_PATH)
    endif()
    list(APPEND FLASH_MIGRATION_QT_PLUGINS Qt6::${plugin})
  endforeach()
endif()

# Where a Windows program's DLLs are found: Qt's bin folder and the mingw runtime's folders, as
# the compiler itself finds libstdc++-6.dll, libgcc_s_seh-1.dll and libwinpthread-1.dll.
set(FLASH_MIGRATION_WINDOWS_FOLDER "${CMAKE_CURRENT_LIST_DIR}/windows_folder.cmake")
include(${FLASH_MIGRATION_WINDOWS_FOLDER})
set(FLASH_MIGRATION_WINDOWS_DLL_DIRS "")
if(WIN32 AND TARGET Qt6::Core)
  list(APPEND FLASH_MIGRATION_WINDOWS_DLL_DIRS "$<TARGET_FILE_DIR:Qt6::Core>")
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
      message(FATAL_ERROR "The compiler does not know where ${dll} is")
    endif()
    get_filename_component(found_dir "${found}" DIRECTORY)
    get_filename_component(found_dir "${found_dir}" REALPATH)
    list(APPEND FLASH_MIGRATION_WINDOWS_DLL_DIRS "${found_dir}")
  endforeach()
  list(REMOVE_DUPLICATES FLASH_MIGRATION_WINDOWS_DLL_DIRS)
endif()

function(flash_migration_add_windows_folder folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WITHOUT_QT" "PROGRAM" "")
  set(plugin_files "")
  if(NOT arg_WITHOUT_QT)
    foreach(plugin IN LISTS FLASH_MIGRATION_QT_PLUGINS)
      list(APPEND plugin_files "$<TARGET_FILE:${plugin}>")
    endforeach()
  endif()
  list(JOIN plugin_files "|" plugin_list)
  list(JOIN FLASH_MIGRATION_WINDOWS_DLL_DIRS "|" dll_dirs)
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${arg_PROGRAM}_folder.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DFOLDER=${folder}" "-DPROGRAM=$<TARGET_FILE:${arg_PROGRAM}>"
            "-DPLUGINS=${plugin_list}" "-DDLL_DIRS=${dll_dirs}" "-DOBJDUMP=${CMAKE_OBJDUMP}"
            "-DSTRIP=${CMAKE_STRIP}" ${FLASH_MIGRATION_SIGN_DEFINITIONS} "-DSTAMP=${stamp}"
            -P "${FLASH_MIGRATION_WINDOWS_FOLDER}"
    DEPENDS ${arg_PROGRAM} ${plugin_files} "${FLASH_MIGRATION_WINDOWS_FOLDER}"
            ${FLASH_MIGRATION_SIGN_INPUTS}
    COMMENT "Laying out ${arg_PROGRAM} with its DLLs in ${folder}"
    VERBATIM)
  add_custom_target(${arg_PROGRAM}_folder ALL DEPENDS "${stamp}")
  # For the rules that take the folder as it is (FlashMigrationWindowsRelease.cmake).
  set_target_properties(${arg_PROGRAM}_folder PROPERTIES FLASH_MIGRATION_STAMP "${stamp}")
endfunction()

function(flash_migration_add_package)
  cmake_parse_arguments(PARSE_ARGV 0 arg "DESKTOP" "OUTPUT;PROGRAM;BUNDLE_DIR;COMMAND_FILE"
                        "DEPENDS")
  flash_migration_require_arguments(flash_migration_add_package OUTPUT PROGRAM BUNDLE_DIR)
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
  list(JOIN FLASH_MIGRATION_WINDOWS_DLL_DIRS "|" dll_dirs)
  set(command "${CMAKE_COMMAND}" "-DLAUNCHER=$<TARGET_FILE:${launcher}>"
            "-DPROGRAM=$<TARGET_FILE:${arg_PROGRAM}>" "-DBUNDLE_DIR=${arg_BUNDLE_DIR}"
            "-DOUTPUT=${arg_OUTPUT}" "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}.package-work"
            "-DPATCHELF=${FLASH_MIGRATION_PATCHELF}" "-DQT_PLUGINS=${plugin_list}"
            "-DZSTD=${FLASH_MIGRATION_ZSTD}" "-DOBJDUMP=${CMAKE_OBJDUMP}" "-DSTRIP=${CMAKE_STRIP}"
            "-DSPLIT=${FLASH_MIGRATION_SPLIT}"
            "-DDPKG_QUERY=${FLASH_MIGRATION_DPKG_QUERY}"
            "-DLIBRARY_ARCHITECTURE=${CMAKE_LIBRARY_ARCHITECTURE}"
            "-DTARGET_SYSTEM=${CMAKE_SYSTEM_NAME}" "-DDLL_DIRS=${dll_dirs}"
            "-DWINDOWS_FOLDER=${FLASH_MIGRATION_WINDOWS_FOLDER}"
            "-DHEAD=${FLASH_MIGRATION_HEAD}" "-DTAIL=${FLASH_MIGRATION_TAIL}")
  if(arg_COMMAND_FILE)
    list(JOIN command "\n" command_text)
    file(GENERATE OUTPUT "${arg_COMMAND_FILE}" CONTENT "${command_text}\n")
  endif()
  add_custom_command(
    OUTPUT "${arg_OUTPUT}"
    COMMAND ${command} ${FLASH_MIGRATION_SIGN_DEFINITIONS} -P "${FLASH_MIGRATION_MAKE_PACKAGE}"
    DEPENDS ${arg_PROGRAM} ${launcher} "${FLASH_MIGRATION_MAKE_PACKAGE}"
            "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../package/package_format.h"
            "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../package/stale_folders.h"
            "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/base_system.cmake"
            "${FLASH_MIGRATION_WINDOWS_FOLDER}"
            "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows_pe.cmake"
            "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows_signing.cmake"
            ${FLASH_MIGRATION_SIGN_INPUTS} ${arg_DEPENDS}
    COMMENT "Packaging ${name} with ${arg_BUNDLE_DIR}"
    VERBATIM)
endfunction()

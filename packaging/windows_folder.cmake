# flash_migration_windows_folder(<folder> PROGRAM <exe> [PLUGINS <dll>...] DLL_DIRS <dir>...
#                                OBJDUMP <mingw objdump> [STRIP <mingw strip>])
#
# Lays out a Windows program that uses Qt's DLLs as windeployqt would, in a folder that runs on a
# machine without Qt or mingw: the program, each Qt plugin in the folder of its kind beside it
# (platforms/qwindows.dll, styles/...), where Qt looks first, and beside the program every DLL
# that the program and the plugins load that is found in DLL_DIRS (Qt's bin folder, the mingw
# runtime's folders). A DLL found in none of them is Windows' own. The folder is emptied first.
# With STRIP, every file laid out is stripped of its symbols and debug information, which only a
# developer decoding a failure report needs: they stay in the build tree's own copies (the
# mingw runtime's DLLs come from Debian with theirs, 23 MB for libstdc++-6.dll alone).
# Given a certificate (the SIGN_* definitions of windows_signing.cmake), every file laid out is
# then signed. For script mode (cmake -P) too: it reads the import tables with the mingw objdump.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
if(CMAKE_SCRIPT_MODE_FILE)
  include("${CMAKE_CURRENT_LIST_DIR}/windows_signing.cmake")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/RequireArguments.cmake")

# flash_migration_strip_windows_file(<mingw strip> <file>): strips <file> in place.
function(flash_migration_strip_windows_file strip file)
  execute_process(COMMAND "${strip}" --strip-all "${file}" RESULT_VARIABLE result
                  ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${strip} could not strip ${file}: ${error}")
  endif()
endfunction()

function(flash_migration_windows_folder folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROGRAM;OBJDUMP;STRIP" "PLUGINS;DLL_DIRS")
  flash_migration_require_arguments(flash_migration_windows_folder PROGRAM OBJDUMP)
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  file(COPY "${arg_PROGRAM}" DESTINATION "${folder}")
  foreach(plugin IN LISTS arg_PLUGINS)
    get_filename_component(plugin_dir "${plugin}" DIRECTORY)
    get_filename_component(category "${plugin_dir}" NAME)
    file(COPY "${plugin}" DESTINATION "${folder}/${category}")
  endforeach()

  # Every DLL in DLL_DIRS by its name in lower case: Windows matches DLL names without regard to
  # case, and an import table may spell one otherwise than the file is named.
  set(known "")
  foreach(dir IN LISTS arg_DLL_DIRS)
    file(GLOB found LIST_DIRECTORIES false "${dir}/*.dll")
    foreach(path IN LISTS found)
      get_filename_component(name "${path}" NAME)
      string(TOLOWER "${name}" lower)
      if(NOT DEFINED dll_${lower})
        set(dll_${lower} "${path}")
        list(APPEND known "${lower}")
      endif()
    endforeach()
  endforeach()

  # The import tables, read breadth first from the program and the plugins.
  set(pending "${arg_PROGRAM}" ${arg_PLUGINS})
  set(dlls "")
  set(windows_own "")
  while(pending)
    list(POP_FRONT pending module)
    execute_process(COMMAND "${arg_OBJDUMP}" -p "${module}" OUTPUT_VARIABLE dump
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${arg_OBJDUMP} cannot read ${module}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
    foreach(line IN LISTS imports)
      string(REGEX REPLACE "^DLL Name: " "" name "${line}")
      string(STRIP "${name}" name)
      string(TOLOWER "${name}" lower)
      if(DEFINED dll_${lower})
        if(NOT dll_${lower} IN_LIST dlls)
          list(APPEND dlls "${dll_${lower}}")
          list(APPEND pending "${dll_${lower}}")
        endif()
      elseif(lower MATCHES "^(qt6|lib)")
        # Never one of Windows' own: a DLL of Qt's or of the compiler's that was not found.
        message(FATAL_ERROR "${module} loads ${name}, which is in none of ${arg_DLL_DIRS}")
      elseif(NOT lower IN_LIST windows_own)
        list(APPEND windows_own "${lower}")
      endif()
    endforeach()
  endwhile()
  foreach(dll IN LISTS dlls)
    file(COPY "${dll}" DESTINATION "${folder}")
  endforeach()
  file(GLOB_RECURSE laid_out LIST_DIRECTORIES false "${folder}/*.exe" "${folder}/*.dll")
  if(arg_STRIP)
    foreach(file IN LISTS laid_out)
      flash_migration_strip_windows_file("${arg_STRIP}" "${file}")
    endforeach()
  endif()
  flash_migration_windows_sign_files(${laid_out})
  list(LENGTH dlls count)
  list(JOIN windows_own " " windows_text)
  message(STATUS "Laid out ${folder} with ${count} DLLs; left to Windows: ${windows_text}")
endfunction()

# Run as a script: -DFOLDER= -DPROGRAM= -DPLUGINS=<|-separated> -DDLL_DIRS=<|-separated>
# -DOBJDUMP= [-DSTRIP=] [-DSIGN_...=] [-DSTAMP=<file touched when done>]
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  string(REPLACE "|" ";" plugins "${PLUGINS}")
  string(REPLACE "|" ";" dll_dirs "${DLL_DIRS}")
  flash_migration_windows_folder("${FOLDER}" PROGRAM "${PROGRAM}" PLUGINS ${plugins}
                                 DLL_DIRS ${dll_dirs} OBJDUMP "${OBJDUMP}" STRIP "${STRIP}")
  if(STAMP)
    file(TOUCH "${STAMP}")
  endif()
endif()

# Makes one package: the launcher's executable (stripped), then the payload (a tar archive,
# compressed with zstd in frames), then the facts the launcher checks the system against, then the
# trailer that lets the launcher find all of it in its own file, each as package/package_format.h
# describes it; the launcher reads it back there, and the two must agree byte for byte. Run with
# cmake -P and
#   -DLAUNCHER=<built launcher> -DPROGRAM=<built program> -DBUNDLE_DIR=<folder>
#   -DOUTPUT=<package file> -DWORK_DIR=<scratch> -DPATCHELF=<patchelf> -DZSTD=<zstd>
#   -DOBJDUMP=<objdump> -DSPLIT=<split> [-DSTRIP=<strip>] [-DDPKG_QUERY=<dpkg-query>]
#   [-DLIBRARY_ARCHITECTURE=<multiarch folder name, x86_64-linux-gnu>]
#   [-DQT_PLUGINS=<plugin files, |-separated>] [-DTARGET_SYSTEM=<CMAKE_SYSTEM_NAME of the build>]
#
# The archive holds the bundle folder's files at its top and, in the folder .flash_migration, the
# program, every library it loads that the base system does not provide (base_system.cmake), the
# Qt plugins named in QT_PLUGINS under plugins/<their folder>/ with their own libraries, and a
# qt.conf that points Qt at them. The libraries are the program's and the plugins' dependency
# closure as the dynamic linker resolves it on this machine. The program is given the run path
# $ORIGIN/lib, which the dynamic linker searches for its libraries, for theirs and for the
# plugins' before the system's.
#
# The facts are read from every ELF file the package carries (objdump -p): the highest GLIBC_ and
# GLIBCXX_ symbol versions any of them needs, and every library one of them needs that the package
# does not carry, with the Debian package that holds it here (dpkg-query, where there is one), and
# the names of the libraries it carries.
#
# For a Windows build (TARGET_SYSTEM=Windows) the bundle's tool is esptool.exe, Windows has no run
# path to set, and PATCHELF and OBJDUMP's ELF reading are not needed: the payload is compressed as
# on Linux (the Windows launcher carries a zstd built from Debian's source) and the facts are
# empty. A program without
# QT_PLUGINS goes in as it is, stripped (with the mingw -DSTRIP=): built with a static runtime, it
# needs no library of ours. One with QT_PLUGINS is laid out in .flash_migration by WINDOWS_FOLDER
# (windows_folder.cmake, with -DDLL_DIRS= and the mingw -DOBJDUMP=) as windeployqt would: the DLLs
# beside the program, the plugins in folders of their kind, where Qt looks without a qt.conf, all
# of them stripped. The vendor's files are packed as they are.
#
# A Windows package must survive Authenticode signing, which rewrites the launcher's PE checksum
# and security directory entry and appends a certificate table after the trailer: its digest
# leaves those two fields out (package/authenticode_layout.h says the rule; cutting them needs
# -DHEAD=<head> -DTAIL=<tail>, coreutils'). Given a certificate (-DSIGN_CERT= and the rest of
# windows_signing.cmake's definitions), the build signs every exe and DLL of the runtime folder
# and every one of the vendor's that carries no signature yet before it packs them, and then the
# package.
cmake_minimum_required(VERSION 3.25)

set(windows FALSE)
set(tool esptool)
set(required LAUNCHER PROGRAM BUNDLE_DIR OUTPUT WORK_DIR PATCHELF ZSTD OBJDUMP SPLIT)
if(TARGET_SYSTEM STREQUAL "Windows")
  set(windows TRUE)
  set(tool esptool.exe)
  list(REMOVE_ITEM required PATCHELF OBJDUMP)
  list(APPEND required HEAD TAIL)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/base_system.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/bundle_files.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/RequireArguments.cmake")
flash_migration_require_definitions(make_package.cmake ${required})
if(windows)
  include("${CMAKE_CURRENT_LIST_DIR}/windows_pe.cmake")
  include("${CMAKE_CURRENT_LIST_DIR}/windows_signing.cmake")
  include("${WINDOWS_FOLDER}")
endif()
string(REPLACE "|" ";" QT_PLUGINS "${QT_PLUGINS}")

# package_header_text(<out> <header> <name>): the text of the constant `<name> = "..."` in
# package/<header>, where the launcher keeps the names it shares with the package.
function(package_header_text out header name)
  set(file "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../package/${header}")
  file(STRINGS "${file}" line REGEX "${name} = \"")
  if(NOT line MATCHES "${name} = \"([^\"]+)\"")
    message(FATAL_ERROR "${file} defines no ${name} that make_package reads")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
# The folder of the program's runtime, and the lock the launcher makes in the unpack folder.
package_header_text(runtime_folder package_format.h RUNTIME_FOLDER)
package_header_text(lock_name stale_folders.h UNPACK_LOCK_NAME)

# ---- The vendor's files ----
flash_migration_bundle_files(bundle_files "${BUNDLE_DIR}" "${tool}")
flash_migration_refuse_unpackable("${BUNDLE_DIR}" ${bundle_files})
foreach(f IN LISTS bundle_files)
  string(FIND "${f}/" "${runtime_folder}/" at)
  if(at EQUAL 0)
    message(FATAL_ERROR "${BUNDLE_DIR}/${f}: the name ${runtime_folder} is the package's own")
  endif()
  if(f STREQUAL lock_name)
    message(FATAL_ERROR "${BUNDLE_DIR}/${f}: the name ${lock_name} is the package's own")
  endif()
endforeach()

set(stage "${WORK_DIR}/stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
foreach(f IN LISTS bundle_files)
  get_filename_component(sub "${f}" DIRECTORY)
  file(COPY "${BUNDLE_DIR}/${f}" DESTINATION "${stage}/${sub}")
endforeach()
if(windows AND SIGN_CERT)
  # The vendor's programs and DLLs too, unless their maker has signed them: that signature stays.
  foreach(f IN LISTS bundle_files)
    if(f MATCHES "\\.([Ee][Xx][Ee]|[Dd][Ll][Ll])$")
      flash_migration_windows_signed(already "${stage}/${f}")
      if(NOT already)
        flash_migration_windows_sign_files("${stage}/${f}")
      endif()
    endif()
  endforeach()
endif()

# ---- The program and what it loads ----
set(runtime "${stage}/${runtime_folder}")
get_filename_component(program_name "${PROGRAM}" NAME)
set(libraries "")
if(windows AND QT_PLUGINS)
  string(REPLACE "|" ";" dll_dirs "${DLL_DIRS}")
  flash_migration_windows_folder("${runtime}" PROGRAM "${PROGRAM}" PLUGINS ${QT_PLUGINS}
                                 DLL_DIRS ${dll_dirs} OBJDUMP "${OBJDUMP}" STRIP "${STRIP}")
  file(GLOB libraries "${runtime}/*.dll")
elseif(windows)
  file(COPY "${PROGRAM}" DESTINATION "${runtime}")
  if(STRIP)
    flash_migration_strip_windows_file("${STRIP}" "${runtime}/${program_name}")
  endif()
  flash_migration_windows_sign_files("${runtime}/${program_name}")
else()
  file(COPY "${PROGRAM}" DESTINATION "${runtime}")
  execute_process(COMMAND "${PATCHELF}" --force-rpath --set-rpath "$ORIGIN/lib"
                          "${runtime}/${program_name}"
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "patchelf could not set the program's run path: ${error}")
  endif()

  foreach(plugin IN LISTS QT_PLUGINS)
    get_filename_component(plugin_dir "${plugin}" DIRECTORY)
    get_filename_component(category "${plugin_dir}" NAME)
    file(COPY "${plugin}" DESTINATION "${runtime}/plugins/${category}")
  endforeach()
  if(QT_PLUGINS)
    # Read by Qt from the program's own folder: plugins from the package, never from the system,
    # whose plugins belong to the system's Qt.
    file(WRITE "${runtime}/qt.conf" "[Paths]\nPrefix = .\nPlugins = plugins\n")
  endif()

  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES "${PROGRAM}"
    MODULES ${QT_PLUGINS}
    RESOLVED_DEPENDENCIES_VAR libraries
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    CONFLICTING_DEPENDENCIES_PREFIX conflicting
    PRE_EXCLUDE_REGEXES "${FLASH_MIGRATION_BASE_SYSTEM_REGEX}"
    POST_EXCLUDE_FILES_STRICT "${PROGRAM}")
  if(unresolved)
    message(FATAL_ERROR "Libraries of ${program_name} that cannot be found: ${unresolved}")
  endif()
  if(conflicting_FILENAMES)
    message(FATAL_ERROR "Libraries of ${program_name} found twice: ${conflicting_FILENAMES}")
  endif()
  file(MAKE_DIRECTORY "${runtime}/lib")
  foreach(library IN LISTS libraries)
    # Carried under the name the program asks for, as a file of its own, not as the system's link.
    get_filename_component(name "${library}" NAME)
    file(REAL_PATH "${library}" real)
    file(COPY_FILE "${real}" "${runtime}/lib/${name}")
  endforeach()
endif()

# ---- What the carried files need of the system ----
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
list(SORT files)
set(facts "")
if(NOT windows)
  set(glibc "")
  set(glibcxx "")
  set(needed "")
  foreach(f IN LISTS files)
    file(READ "${stage}/${f}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    execute_process(COMMAND "${OBJDUMP}" -p "${stage}/${f}" OUTPUT_VARIABLE dump
                    RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "objdump could not read ${f}: ${error}")
    endif()
    string(REGEX MATCHALL "NEEDED +[^ \n]+" lines "${dump}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^NEEDED +" "" name "${line}")
      list(APPEND needed "${name}")
    endforeach()
    # The highest version of each family, kept in the variable of the family's lower-case name.
    foreach(family IN ITEMS GLIBC GLIBCXX)
      string(TOLOWER "${family}" highest)
      string(REGEX MATCHALL "${family}_[0-9][0-9.]*" versions "${dump}")
      foreach(v IN LISTS versions)
        string(REPLACE "${family}_" "" v "${v}")
        if(${highest} STREQUAL "" OR v VERSION_GREATER ${highest})
          set(${highest} "${v}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  # Left to the system: what is needed and not carried.
  file(GLOB carried LIST_DIRECTORIES false RELATIVE "${runtime}/lib" "${runtime}/lib/*")
  list(REMOVE_DUPLICATES needed)
  if(carried)
    list(REMOVE_ITEM needed ${carried})
  endif()
  list(SORT needed)
  # Which Debian package holds each here, so that the launcher can name what to install.
  set(owners "")
  if(DPKG_QUERY AND needed)
    set(patterns "")
    foreach(name IN LISTS needed)
      list(APPEND patterns "*/${name}")
    endforeach()
    execute_process(COMMAND "${DPKG_QUERY}" -S ${patterns} OUTPUT_VARIABLE owners ERROR_QUIET)
  endif()
  if(NOT glibc STREQUAL "")
    string(APPEND facts "glibc ${glibc}\n")
  endif()
  if(NOT glibcxx STREQUAL "")
    string(APPEND facts "glibcxx ${glibcxx}\n")
  endif()
  foreach(name IN LISTS needed)
    string(REGEX REPLACE "([.+])" "\\\\\\1" escaped "${name}")
    # "libopengl0:amd64: /usr/lib/x86_64-linux-gnu/libOpenGL.so.0"; the copy in this build's
    # multiarch folder, not another architecture's (libc6-i386 also has a libm.so.6).
    if(owners MATCHES "(^|\n)([^:, \n]+)(:[a-z0-9]+)?: [^\n]*/${LIBRARY_ARCHITECTURE}/${escaped}(\n|$)")
      string(APPEND facts "library ${name} ${CMAKE_MATCH_2}\n")
    else()
      string(APPEND facts "library ${name}\n")
    endif()
  endforeach()
  foreach(name IN LISTS carried)
    string(APPEND facts "carried ${name}\n")
  endforeach()
endif()

# The room the files take unpacked: each file in whole blocks of 4 KiB, and a block per folder.
set(unpacked_size 0)
set(folders "")
foreach(f IN LISTS files)
  file(SIZE "${stage}/${f}" size)
  math(EXPR unpacked_size "${unpacked_size} + (${size} + 4095) / 4096 * 4096")
  get_filename_component(sub "${f}" DIRECTORY)
  while(NOT sub STREQUAL "")
    list(APPEND folders "${sub}")
    get_filename_component(sub "${sub}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)
list(LENGTH folders folder_count)
math(EXPR unpacked_size "${unpacked_size} + (${folder_count} + 1) * 4096")

# ---- The archive ----
set(list_text "")
foreach(f IN LISTS files)
  # cmake -E tar reads a name that starts with '-' as an option unless it is marked.
  if(f MATCHES "^-")
    string(APPEND list_text "--add-file=${f}\n")
  else()
    string(APPEND list_text "${f}\n")
  endif()
endforeach()
set(file_list "${WORK_DIR}/files.txt")
set(archive "${WORK_DIR}/bundle.tar")
file(WRITE "${file_list}" "${list_text}")
file(REMOVE "${archive}")
# Restricted pax: ustar headers, with a pax record only for a name ustar cannot hold, and one fixed
# time stamp, so the same inputs give the same package.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${archive}" --format=paxr
          "--mtime=1970-01-01 00:00:00 UTC" "--files-from=${file_list}"
  WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Could not archive ${stage} (${result})")
endif()
file(SIZE "${archive}" tar_size)
# Frames of the launcher's frame length of archive each (PACKAGE_FRAME_LENGTH, read from
# package_format.h), every one recording its length, so that the launcher can decompress them on
# several cores at once and never holds more than a few of them; level 19 makes the payload a
# third of its size.
set(format_header "${CMAKE_CURRENT_LIST_DIR}/../package/package_format.h")
file(STRINGS "${format_header}" frame_line REGEX "PACKAGE_FRAME_LENGTH = ")
if(NOT frame_line MATCHES "PACKAGE_FRAME_LENGTH = ([0-9 <*]+)")
  message(FATAL_ERROR "${format_header} defines no PACKAGE_FRAME_LENGTH that make_package reads")
endif()
math(EXPR frame_size "${CMAKE_MATCH_1}")
file(GLOB old_chunks "${WORK_DIR}/chunk.*")
if(old_chunks)
  file(REMOVE ${old_chunks})
endif()
execute_process(COMMAND "${SPLIT}" -b ${frame_size} -d -a 4 "${archive}" "${WORK_DIR}/chunk."
                RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "split could not cut ${archive}: ${error}")
endif()
file(GLOB chunks "${WORK_DIR}/chunk.[0-9][0-9][0-9][0-9]")
list(SORT chunks)
execute_process(COMMAND "${ZSTD}" -19 -T4 -q -f --no-progress ${chunks}
                RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "zstd could not compress ${archive}: ${error}")
endif()
set(frames "")
foreach(chunk IN LISTS chunks)
  list(APPEND frames "${chunk}.zst")
endforeach()
set(payload "${archive}.zst")
execute_process(COMMAND "${CMAKE_COMMAND}" -E cat ${frames} OUTPUT_FILE "${payload}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Could not join the frames of ${archive} (${result})")
endif()
set(codec "zstd")

# ---- The launcher, stripped: its symbols help nobody who starts a package ----
get_filename_component(launcher_name "${LAUNCHER}" NAME)
set(launcher "${WORK_DIR}/${launcher_name}")
file(COPY_FILE "${LAUNCHER}" "${launcher}")
if(STRIP)
  execute_process(COMMAND "${STRIP}" --strip-all "${launcher}" RESULT_VARIABLE result
                  ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip could not strip ${launcher}: ${error}")
  endif()
endif()

function(twenty_digits out value)
  string(LENGTH "${value}" length)
  math(EXPR pad "20 - ${length}")
  string(REPEAT "0" ${pad} zeros)
  set(${out} "${zeros}${value}" PARENT_SCOPE)
endfunction()

if(windows)
  # The two fields that signing the package rewrites; a launcher signed on its own would carry its
  # certificate table in the middle of the package.
  flash_migration_pe_layout("${launcher}" pe)
  if(pe_CHECKSUM_AT STREQUAL "")
    message(FATAL_ERROR "${LAUNCHER} is no Windows executable that can be signed")
  endif()
  if(pe_CERTIFICATES_AT OR pe_CERTIFICATES_SIZE)
    message(FATAL_ERROR "${LAUNCHER} is signed already: sign the package instead")
  endif()
endif()

file(SIZE "${launcher}" launcher_size)
file(SIZE "${payload}" payload_size)
string(LENGTH "${facts}" facts_size)
list(LENGTH files entry_count)
twenty_digits(offset_text ${launcher_size})
twenty_digits(length_text ${payload_size})
twenty_digits(count_text ${entry_count})
twenty_digits(facts_text ${facts_size})
twenty_digits(unpacked_text ${unpacked_size})
twenty_digits(tar_text ${tar_size})
twenty_digits(frame_text ${frame_size})
set(facts_file "${WORK_DIR}/facts.txt")
file(WRITE "${facts_file}" "${facts}")

get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
set(partial "${OUTPUT}.partial")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E cat "${launcher}" "${payload}" "${facts_file}"
  OUTPUT_FILE "${partial}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Could not write ${partial} (${result})")
endif()
string(CONCAT fields "${offset_text} ${length_text} ${count_text} ${facts_text} ${unpacked_text} "
       "${tar_text} ${frame_text} ${codec} ")
file(APPEND "${partial}" "${fields}")
# The digest covers everything before it: launcher, payload, facts and the trailer's fields; but
# for a Windows launcher's two signing fields, which are cut out of what is hashed.
if(windows)
  set(view "${WORK_DIR}/digested")
  math(EXPR between "${pe_SECURITY_AT} - ${pe_CHECKSUM_AT} - 4")
  math(EXPR after_checksum "${pe_CHECKSUM_AT} + 4 + 1")  # tail -c +N starts at byte N, from 1
  math(EXPR after_entry "${pe_SECURITY_AT} + 8 + 1")
  execute_process(COMMAND "${HEAD}" -c ${pe_CHECKSUM_AT} "${launcher}"
                  OUTPUT_FILE "${view}.1" RESULT_VARIABLE result1)
  # head ends the pipe early, and tail may end on SIGPIPE: only head's status counts, and the
  # sizes below.
  execute_process(COMMAND "${TAIL}" -c +${after_checksum} "${launcher}"
                  COMMAND "${HEAD}" -c ${between}
                  OUTPUT_FILE "${view}.2" RESULT_VARIABLE result2)
  execute_process(COMMAND "${TAIL}" -c +${after_entry} "${launcher}"
                  OUTPUT_FILE "${view}.3" RESULT_VARIABLE result3)
  file(WRITE "${view}.4" "${fields}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${view}.1" "${view}.2" "${view}.3"
                          "${payload}" "${facts_file}" "${view}.4"
                  OUTPUT_FILE "${view}" RESULT_VARIABLE result4)
  file(SIZE "${view}" view_size)
  file(SIZE "${partial}" partial_size)
  math(EXPR expected "${partial_size} - 12")
  if(NOT "${result1};${result2};${result3};${result4}" STREQUAL "0;0;0;0" OR
     NOT view_size EQUAL expected)
    message(FATAL_ERROR "Could not cut the signing fields out of ${launcher} for the digest")
  endif()
  file(SHA256 "${view}" digest)
  file(REMOVE "${view}" "${view}.1" "${view}.2" "${view}.3" "${view}.4")
else()
  file(SHA256 "${partial}" digest)
endif()
file(APPEND "${partial}" "${digest} FLASH_MIGRATION_PACKAGE\n")
if(windows)
  flash_migration_windows_sign_files("${partial}")
endif()
file(CHMOD "${partial}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
# Renamed into place, so that a package that exists is always whole.
file(RENAME "${partial}" "${OUTPUT}")
list(LENGTH libraries library_count)
message(STATUS "Packaged ${program_name} with ${library_count} libraries into ${OUTPUT}")

# Makes one package: the program's executable, then a tar archive of the bundle folder, then the
# trailer that lets the program find the archive in its own file. Run with cmake -P and
#   -DPROGRAM=<built executable> -DBUNDLE_DIR=<folder> -DOUTPUT=<package file> -DWORK_DIR=<scratch>
#
# The trailer is three numbers of 20 decimal digits, each followed by a space (the archive's
# offset in the file, its length, its number of entries), then "FLASH_MIGRATION_PACKAGE\n". The
# program reads it back in core/package_format.cpp; the two must agree byte for byte.
cmake_minimum_required(VERSION 3.25)

foreach(var PROGRAM BUNDLE_DIR OUTPUT WORK_DIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "make_package.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${BUNDLE_DIR}")
  message(FATAL_ERROR "The bundle folder ${BUNDLE_DIR} does not exist")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${BUNDLE_DIR}" "${BUNDLE_DIR}/*")
list(SORT files)
if(NOT "esptool" IN_LIST files)
  message(FATAL_ERROR "The bundle folder ${BUNDLE_DIR} holds no file named esptool")
endif()

set(list_text "")
foreach(f IN LISTS files)
  # The program refuses links in a package, so refuse them here, where the vendor can fix them.
  if(IS_SYMLINK "${BUNDLE_DIR}/${f}")
    message(FATAL_ERROR "${BUNDLE_DIR}/${f} is a link: put the file itself in the bundle folder")
  endif()
  if(f MATCHES "\n")
    message(FATAL_ERROR "A file name in ${BUNDLE_DIR} holds a line feed")
  endif()
  # cmake -E tar reads a name that starts with '-' as an option unless it is marked.
  if(f MATCHES "^-")
    string(APPEND list_text "--add-file=${f}\n")
  else()
    string(APPEND list_text "${f}\n")
  endif()
endforeach()

file(MAKE_DIRECTORY "${WORK_DIR}")
set(file_list "${WORK_DIR}/files.txt")
set(archive "${WORK_DIR}/bundle.tar")
file(WRITE "${file_list}" "${list_text}")
file(REMOVE "${archive}")
# Uncompressed, so that unpacking stays cheap at start-up. Restricted pax, with one fixed time
# stamp: it records no access or change times, so the same bundle gives the same package.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${archive}" --format=paxr
          "--mtime=1970-01-01 00:00:00 UTC" "--files-from=${file_list}"
  WORKING_DIRECTORY "${BUNDLE_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Could not archive ${BUNDLE_DIR} (${result})")
endif()

function(twenty_digits out value)
  string(LENGTH "${value}" length)
  math(EXPR pad "20 - ${length}")
  string(REPEAT "0" ${pad} zeros)
  set(${out} "${zeros}${value}" PARENT_SCOPE)
endfunction()

file(SIZE "${PROGRAM}" program_size)
file(SIZE "${archive}" archive_size)
list(LENGTH files entry_count)
twenty_digits(offset_text ${program_size})
twenty_digits(length_text ${archive_size})
twenty_digits(count_text ${entry_count})

get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
set(partial "${OUTPUT}.partial")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E cat "${PROGRAM}" "${archive}"
  OUTPUT_FILE "${partial}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Could not write ${partial} (${result})")
endif()
file(APPEND "${partial}" "${offset_text} ${length_text} ${count_text} FLASH_MIGRATION_PACKAGE\n")
file(CHMOD "${partial}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
# Renamed into place, so that a package that exists is always whole.
file(RENAME "${partial}" "${OUTPUT}")

# Makes the zip of the desktop program's folder with the vendor's bundle beside it, for those who
# copy a folder rather than install or run a single file:
#
#   cmake -DOUTPUT=<zip> -DWORK_DIR=<folder> -DDESKTOP_FOLDER=<desktop program's folder>
#         -DBUNDLE_DIR=<folder> -DTOP=<name of the zip's one folder> -P windows_zip.cmake
#
# The zip holds one folder, TOP, and in it the desktop program as it ships (windows_folder.cmake)
# with esptool.exe, the images and the settings, where the program runs that esptool
# (package_start.h). A bundle file of the same name as one of the program's is refused.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/RequireArguments.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/bundle_files.cmake")
flash_migration_require_definitions(windows_zip.cmake OUTPUT WORK_DIR DESKTOP_FOLDER BUNDLE_DIR
  TOP)

set(stage "${WORK_DIR}/${TOP}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${stage}")
file(COPY "${DESKTOP_FOLDER}/" DESTINATION "${stage}")
flash_migration_bundle_files(bundle_files "${BUNDLE_DIR}" esptool.exe)
flash_migration_refuse_program_names(windows_zip.cmake "${stage}" ${bundle_files})
file(COPY "${BUNDLE_DIR}/" DESTINATION "${stage}")

get_filename_component(output "${OUTPUT}" ABSOLUTE)
get_filename_component(output_dir "${output}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
file(REMOVE "${output}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${output}.part" --format=zip -- "${TOP}"
                WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${output}.part")
  message(FATAL_ERROR "windows_zip.cmake: cannot make ${output}")
endif()
file(RENAME "${output}.part" "${output}")
file(SIZE "${output}" size)
math(EXPR megabytes "(${size} + 524288) / 1048576")
message(STATUS "Made ${output}: ${megabytes} MB")

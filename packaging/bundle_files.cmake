# The vendor's bundle folder as the packaging scripts (cmake -P) take it, and what each of them
# refuses in it, where the vendor can mend it.
include_guard(GLOBAL)

# flash_migration_bundle_files(<out> <bundle folder> <tool>): every file below the folder, relative
# to it and sorted; stops when there is no such folder, or `tool` (esptool, esptool.exe) is not
# among its files.
function(flash_migration_bundle_files out bundle_dir tool)
  if(NOT IS_DIRECTORY "${bundle_dir}")
    message(FATAL_ERROR "The bundle folder ${bundle_dir} does not exist")
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${bundle_dir}" "${bundle_dir}/*")
  list(SORT files)
  if(NOT "${tool}" IN_LIST files)
    message(FATAL_ERROR "The bundle folder ${bundle_dir} holds no file named ${tool}")
  endif()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# flash_migration_refuse_unpackable(<bundle folder> <file>...): stops at a file no package can
# carry as it is: a link (a launcher refuses links; a .deb would install one pointing anywhere), or
# a name with a line feed or a backslash (neither survives unpacking, nor a Debian file list).
function(flash_migration_refuse_unpackable bundle_dir)
  foreach(f IN LISTS ARGN)
    if(IS_SYMLINK "${bundle_dir}/${f}")
      message(FATAL_ERROR "${bundle_dir}/${f} is a link: put the file itself in the bundle folder")
    endif()
    if(f MATCHES "\n")
      message(FATAL_ERROR "A file name in ${bundle_dir} holds a line feed")
    endif()
    if(f MATCHES "\\\\")
      message(FATAL_ERROR "${bundle_dir}/${f}: a name with a backslash is refused when unpacked")
    endif()
  endforeach()
endfunction()

# flash_migration_refuse_program_names(<script> <stage> <file>...): stops at a bundle file that
# would silently take the place of one of the programs' files laid out in `stage`, as Windows
# compares names: whatever their case.
function(flash_migration_refuse_program_names script stage)
  file(GLOB_RECURSE own LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
  list(TRANSFORM own TOLOWER)
  foreach(f IN LISTS ARGN)
    string(TOLOWER "${f}" lower)
    if(lower IN_LIST own)
      message(FATAL_ERROR "${script}: the bundle's ${f} would replace the program's")
    endif()
  endforeach()
endfunction()

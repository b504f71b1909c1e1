# flash_migration_require_arguments(<function> <name>...): stops unless the caller's
# cmake_parse_arguments gave each arg_<name>. For the build's functions, and for the scripts that
# run with cmake -P.
include_guard(GLOBAL)

macro(flash_migration_require_arguments function)
  foreach(required ${ARGN})
    if(NOT arg_${required})
      message(FATAL_ERROR "${function}: ${required} is required")
    endif()
  endforeach()
endmacro()

# flash_migration_require_definitions(<script> <name>...): stops unless each <name> was given a
# value, with -D<name>=, to a script run with cmake -P.
macro(flash_migration_require_definitions script)
  foreach(required ${ARGN})
    if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
      message(FATAL_ERROR "${script}: -D${required}= is required")
    endif()
  endforeach()
endmacro()

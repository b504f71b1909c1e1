# The dependencies of a cross-build that Debian ships as sources or headers for the build machine
# only: nlohmann-json, header-only, and GoogleTest, built here for the target.
#
# nlohmann-json's headers are copied into a folder of their own: putting the build machine's
# /usr/include on the target's include path would let its C library headers stand in for the
# target's.
find_path(FLASH_MIGRATION_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp
          PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT FLASH_MIGRATION_NLOHMANN_JSON_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
set(nlohmann_copy ${CMAKE_BINARY_DIR}/cross-dependencies/include)
file(COPY ${FLASH_MIGRATION_NLOHMANN_JSON_INCLUDE}/nlohmann DESTINATION ${nlohmann_copy})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                      INTERFACE_INCLUDE_DIRECTORIES ${nlohmann_copy})

if(FLASH_MIGRATION_BUILD_TESTS)
  set(FLASH_MIGRATION_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
      "GoogleTest's sources (Debian's googletest package)")
  if(NOT EXISTS ${FLASH_MIGRATION_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest's sources not found: install googletest")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${FLASH_MIGRATION_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest's own build names its targets GTest::gtest and GTest::gtest_main too.
endif()

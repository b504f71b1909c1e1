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

# The desktop program's stack traces: Debian builds Boost's compiled windbg backend for no
# Windows target, so its header-only form is used, from the build machine's Boost headers. As with
# nlohmann-json, the target sees a folder holding only boost/ (a link to those headers), never the
# whole of /usr/include. Boost asks for the debugger engine and COM through #pragma comment(lib),
# which mingw ignores, so they are linked here.
if(FLASH_MIGRATION_BUILD_GUI AND WIN32)
  find_path(FLASH_MIGRATION_BOOST_INCLUDE boost/stacktrace.hpp
            PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT FLASH_MIGRATION_BOOST_INCLUDE)
    message(FATAL_ERROR "boost/stacktrace.hpp not found: install libboost-stacktrace-dev")
  endif()
  set(boost_view ${CMAKE_BINARY_DIR}/cross-dependencies/boost-include)
  file(MAKE_DIRECTORY ${boost_view})
  if(NOT EXISTS ${boost_view}/boost)
    file(CREATE_LINK ${FLASH_MIGRATION_BOOST_INCLUDE}/boost ${boost_view}/boost SYMBOLIC)
  endif()
  add_library(Boost::stacktrace_windbg INTERFACE IMPORTED)
  set_target_properties(Boost::stacktrace_windbg PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES ${boost_view}
                        INTERFACE_COMPILE_DEFINITIONS BOOST_STACKTRACE_USE_WINDBG
                        INTERFACE_LINK_LIBRARIES "dbgeng;ole32")
  set(FLASH_MIGRATION_STACKTRACE_HEADER_ONLY ON)
endif()

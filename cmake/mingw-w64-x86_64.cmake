# Cross-builds for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix), and runs
# what it builds under Wine: CTest starts every test through CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DFLASH_MIGRATION_BUILD_GUI=OFF
#
# The POSIX-threads flavour of the compiler, because std::thread and std::mutex need it. The C++
# runtime and winpthread are linked statically into every program (the project's CMakeLists.txt
# says so), so it needs no DLL but Windows' own, except in programs that use Qt's DLLs: those
# share the runtime DLLs that Qt was built with.
#
# The desktop program needs Qt built for Windows (scripts/qt_windows.sh); a build with it names
# Qt's toolchain file, which loads this one:
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=<qt>/lib/cmake/Qt6/qt.toolchain.cmake \
#         -DQT_CHAINLOAD_TOOLCHAIN_FILE=$PWD/cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

# Only the target's own headers and libraries: nothing of the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FLASH_MIGRATION_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${FLASH_MIGRATION_WINE})

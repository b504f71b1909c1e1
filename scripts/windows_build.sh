#!/usr/bin/env bash
# Cross-builds both programs for 64-bit Windows into build/windows with mingw-w64, the Qt that
# scripts/qt_windows.sh builds once per machine (the first run takes its time; later runs none)
# and the zstd that scripts/zstd_windows.sh builds the same way:
#
#   scripts/windows_build.sh [BUNDLE_DIR]
#
# gives, stripped as they ship, build/windows/console-folder/flash_migration.exe (the console
# program, one file) and build/windows/desktop/ (the desktop program with its DLLs and plugins, a
# folder that runs on a machine without Qt); with a bundle folder (esptool.exe and the four
# images), the two single-file packages, the MSI and the zip in build/windows/packages/. The build
# tree keeps the programs as linked, with which a failure report's addresses are decoded
# (build/windows/console/flash_migration.exe, build/windows/gui/flash_migration_gui.exe), and the
# Windows tests, which scripts/test.sh windows runs under Wine. Extra cmake options:
# FLASH_MIGRATION_CMAKE_ARGS; build jobs: FLASH_MIGRATION_JOBS (all cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."

qt="$(scripts/qt_windows.sh)"
# The launcher's zstd, built from Debian's source like Qt (seconds, once per machine).
zstd="$(scripts/zstd_windows.sh)"
dir=build/windows
args=(-DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake"
      -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLASH_MIGRATION_BUILD_GUI=ON
      -DFLASH_MIGRATION_ZSTD_ROOT="$zstd")
# A toolchain is read only when a build folder is first configured: one made with another (an
# older Qt, or none) is made anew.
cache="$dir/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  "$cache"; then
  rm -rf "$dir"
fi
if [ -n "${1:-}" ]; then
  args+=(-DFLASH_MIGRATION_BUNDLE_DIR="$(cd "$1" && pwd)")
fi
# shellcheck disable=SC2086 # FLASH_MIGRATION_CMAKE_ARGS is a list of words on purpose
cmake -S . -B "$dir" "${args[@]}" ${FLASH_MIGRATION_CMAKE_ARGS:-}
cmake --build "$dir" -j "${FLASH_MIGRATION_JOBS:-$(nproc)}"
if [ -n "${1:-}" ]; then
  cmake --build "$dir" --target packages
fi

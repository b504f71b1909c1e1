#!/usr/bin/env bash
# Builds Qt 6 for 64-bit Windows (mingw-w64) from Debian's qt6-base source package, once per
# machine, and prints the folder it is installed in. The folder is a cache outside the checkout,
# named by the Debian version of the source, the cross-compiler's package version and the
# configure options, so a change of any of them builds a new one beside the old. A warm cache costs
# one look at a file. Two runs at once are safe: the second waits on the first's lock and then finds
# the finished folder.
#
#   scripts/qt_windows.sh            build if needed, print the prefix
#   scripts/qt_windows.sh --key      print the cache key only
#
# Environment: FLASH_MIGRATION_CACHE (default /var/cache/flash_migration), FLASH_MIGRATION_JOBS
# (default: the number of cores). Runs apt-get as root (through sudo for another user) the first
# time only, for the deb-src entry and the source.
#
# Shared Qt, like the Linux packages: the program folder carries Qt's DLLs and the mingw runtime's.
set -euo pipefail
cd "$(dirname "$0")/.."

# Moving to another Debian release or point release: change QT_DEBIAN_VERSION to the qt6-base
# version that release ships (apt-cache policy qt6-base-dev-tools), and SUITE to its code name.
QT_DEBIAN_VERSION="6.4.2+dfsg-10"
SUITE="bookworm"
COMPILER_PACKAGE="g++-mingw-w64-x86-64-posix"

# Without the DirectWrite and Direct2D pieces (6.4.2's windows plugin needs both off together),
# without tablet events (the Debian source lacks wintab.h), and without what the desktop program
# does not use.
CONFIGURE_OPTIONS=(
  -release -shared -nomake tests -nomake examples
  -no-opengl -no-dbus -no-icu -no-glib -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -qt-harfbuzz
  -no-freetype -no-feature-sql -no-feature-network -no-feature-xml -no-feature-concurrent
  -no-feature-printsupport -no-feature-tabletevent -no-feature-vulkan -no-feature-direct2d
  -no-feature-directwrite3
)

# The cross-compiler for Qt's own build: the project's toolchain file also names Wine as the
# emulator for tests, which Qt's configure must not try.
toolchain_text() {
  cat <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

compiler_version="$(dpkg-query -W -f '${Version}' "$COMPILER_PACKAGE" 2>/dev/null || true)"
if [ -z "$compiler_version" ]; then
  echo "qt_windows: $COMPILER_PACKAGE is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
options_hash="$( (printf '%s\n' "${CONFIGURE_OPTIONS[@]}"; toolchain_text) | sha256sum | cut -c1-12)"
# shellcheck source=scripts/windows_cache.sh
source scripts/windows_cache.sh
name_the_build qt6-mingw "qt-${QT_DEBIAN_VERSION}_gcc-${compiler_version}_${options_hash}" "${1:-}"
finished_or_go_on "$cache" "$key"

host_tools="$(dpkg-query -W -f '${Version}' qt6-base-dev-tools 2>/dev/null || true)"
if [ "$host_tools" != "$QT_DEBIAN_VERSION" ]; then
  echo "qt_windows: Qt's host tools must be qt6-base-dev-tools $QT_DEBIAN_VERSION, found" \
    "'${host_tools:-none}'" >&2
  exit 1
fi

wait_for_the_lock "$cache" "$key"
# The source entry for the same archive as the machine's binary one.
fetch_source qt_windows qt6-base "$QT_DEBIAN_VERSION" "$SUITE" http://deb.debian.org/debian \
  flash-migration-qt-source
if [ ! -f "$src/configure" ]; then
  echo "qt_windows: the qt6-base source did not unpack" >&2
  exit 1
fi
toolchain_text >"$work/toolchain.cmake"

jobs="${FLASH_MIGRATION_JOBS:-$(nproc)}"
mkdir -p "$work/build"
# Thousands of lines: kept in a file beside the cache, shown only when the build fails.
log="$cache/$key.log"
echo "qt_windows: building Qt $QT_DEBIAN_VERSION for Windows with $jobs jobs (log: $log)" >&2
if ! (
  cd "$work/build"
  "$src/configure" -prefix "$prefix" -qt-host-path /usr "${CONFIGURE_OPTIONS[@]}" -- -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  cmake --build . --parallel "$jobs"
  # Installed beside the final folder, then renamed into place, so a run stopped halfway never
  # leaves a prefix that looks whole.
  DESTDIR="$work/stage" cmake --install .
) >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "qt_windows: the Qt build failed; the whole log is $log" >&2
  exit 1
fi
mv "$work/stage$prefix" "$prefix"
mark_finished "$key"

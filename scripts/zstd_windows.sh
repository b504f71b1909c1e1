#!/usr/bin/env bash
# Builds zstd's static library for 64-bit Windows (mingw-w64) from Debian's libzstd source
# package, once per machine, and prints the folder it is installed in (include/ and lib/libzstd.a):
# the Windows package launcher decompresses its payload with it, as the Linux launcher does with
# Debian's libzstd.a. The source is the version of the machine's libzstd-dev, so that both
# launchers carry the same zstd, security fixes included. The folder is a cache outside the
# checkout, named by that version, the cross-compiler's package version and the build options, so
# a change of any of them builds a new one beside the old. A warm cache costs one look at a file.
# Two runs at once are safe: the second waits on the first's lock and then finds the finished
# folder.
#
#   scripts/zstd_windows.sh            build if needed, print the prefix
#   scripts/zstd_windows.sh --key      print the cache key only
#
# Environment: FLASH_MIGRATION_CACHE (default /var/cache/flash_migration), FLASH_MIGRATION_JOBS
# (default: the number of cores). Runs apt-get as root (through sudo for another user) the first
# time only, for a deb-src entry and the source.
set -euo pipefail
cd "$(dirname "$0")/.."

COMPILER_PACKAGE="g++-mingw-w64-x86-64-posix"
# Where Debian keeps the sources of the security updates of this release (libzstd-dev's version
# there carries +debNNuN); the release's own sources come with scripts/qt_windows.sh's entry.
SECURITY_SUITE="bookworm-security"
# Upstream's own Makefile target: the single-threaded static library (the launcher decompresses
# frames on threads of its own), with upstream's optimisation.
MAKE_OPTIONS=(libzstd.a CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar)

zstd_version="$(dpkg-query -W -f '${Version}' libzstd-dev 2>/dev/null || true)"
compiler_version="$(dpkg-query -W -f '${Version}' "$COMPILER_PACKAGE" 2>/dev/null || true)"
if [ -z "$zstd_version" ] || [ -z "$compiler_version" ]; then
  echo "zstd_windows: libzstd-dev and $COMPILER_PACKAGE must be installed (scripts/setup.sh" \
    "installs them)" >&2
  exit 1
fi
options_hash="$(printf '%s\n' "${MAKE_OPTIONS[@]}" | sha256sum | cut -c1-12)"
# shellcheck source=scripts/windows_cache.sh
source scripts/windows_cache.sh
name_the_build zstd-mingw "zstd-${zstd_version}_gcc-${compiler_version}_${options_hash}" "${1:-}"
finished_or_go_on "$cache" "$key"
wait_for_the_lock "$cache" "$key"
fetch_source zstd_windows libzstd "$zstd_version" "$SECURITY_SUITE" \
  http://deb.debian.org/debian-security flash-migration-zstd-source
if [ ! -f "$src/lib/zstd.h" ]; then
  echo "zstd_windows: the libzstd source did not unpack" >&2
  exit 1
fi

jobs="${FLASH_MIGRATION_JOBS:-$(nproc)}"
log="$cache/$key.log"
echo "zstd_windows: building zstd $zstd_version for Windows with $jobs jobs (log: $log)" >&2
if ! make -C "$src/lib" -j "$jobs" "${MAKE_OPTIONS[@]}" >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "zstd_windows: the zstd build failed; the whole log is $log" >&2
  exit 1
fi
# Put together beside the final folder, then renamed into place, so a run stopped halfway never
# leaves a prefix that looks whole.
stage="$work/stage"
mkdir -p "$stage/include" "$stage/lib"
cp "$src/lib/zstd.h" "$src/lib/zstd_errors.h" "$src/lib/zdict.h" "$stage/include/"
cp "$src/lib/libzstd.a" "$stage/lib/"
cp "$src/LICENSE" "$stage/LICENSE"
mv "$stage" "$prefix"
mark_finished "$key"

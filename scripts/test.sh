#!/usr/bin/env bash
# Builds and runs every test: once plainly, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded parts once more under ThreadSanitizer; then the
# Windows build, cross-built with mingw-w64, and its tests under Wine.
# Run scripts/setup.sh first on a new machine.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen

run_suite() {
  local dir="$1"
  shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 ${CTEST_ARGS:-}
}

echo "== plain build"
run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DFLASH_MIGRATION_SANITIZE=address,undefined

echo "== ThreadSanitizer (the output hook, the desktop program's queue and worker)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_EXTRA_OPTIONS:-}" \
CTEST_ARGS="-L threads" \
  run_suite build/tsan -DCMAKE_BUILD_TYPE=Debug -DFLASH_MIGRATION_SANITIZE=thread

echo "== Windows: cross-built with mingw-w64, tests under Wine"
windir=build/windows
cmake -S . -B "$windir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLASH_MIGRATION_BUILD_GUI=OFF
cmake --build "$windir" -j "$jobs"
# A Wine prefix of this run's own, booted before the tests (its first start takes seconds), with
# the null device as output: Wine's service processes outlive the command that starts them and keep
# its output open, which would hold CTest waiting. No Mono or Gecko: nothing here needs them.
export WINEPREFIX="$PWD/$windir/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -k >/dev/null 2>&1 || true  # one left over from an earlier run
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
ctest --test-dir "$windir" --output-on-failure -j "$jobs" --timeout 600 ${CTEST_ARGS:-} \
  </dev/null >"$windir/ctest.log" 2>&1 && status=0 || status=$?
cat "$windir/ctest.log"
exit "$status"

#!/usr/bin/env bash
# Builds and runs every test: once plainly, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded parts once more under ThreadSanitizer.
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

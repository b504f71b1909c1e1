#!/usr/bin/env bash
# Builds and runs the tests, in phases:
#   plain    every test, in a plain build, but those labelled debootstrap
#   debootstrap  the plain build's packages started on minimal Debian 11 and 12 systems, and its
#            .deb installed and removed on Debian 12 (roots made once with debootstrap and kept
#            in /var/cache/flash_migration; needs root)
#   asan     every test again under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan     the threaded parts (label "threads") once more under ThreadSanitizer
#   fuzz     each fuzz target for the time its CMake line gives it (about a minute in all); fails
#            on any finding
#   windows  the Windows build, cross-built with mingw-w64, and its tests under Wine
# Usage: scripts/test.sh [PHASE...]; with none, every phase in that order (what CI runs). The
# tests that drive the real esptool are part of plain and asan (label real_esptool).
# FLASH_MIGRATION_PRUNE_TREES=1 (CI sets it): a build tree is removed once its phases have passed
# and no later phase uses it, so that the run needs the disk of its largest tree, not of all six
# (about 5.7 GB together); a failed phase keeps its tree to look into.
# Run scripts/setup.sh first on a new machine.
set -euo pipefail
cd "$(dirname "$0")/.."

all_phases=(plain debootstrap asan tsan fuzz windows)
# The build tree of each phase: plain and debootstrap share one; windows's is the one that
# scripts/windows_build.sh builds.
declare -A tree=([plain]=build/test [debootstrap]=build/test [asan]=build/asan [tsan]=build/tsan
                 [fuzz]=build/fuzz [windows]=build/windows)
phases=("$@")
[ "${#phases[@]}" -gt 0 ] || phases=("${all_phases[@]}")
for phase in "${phases[@]}"; do
  case " ${all_phases[*]} " in
    *" $phase "*) ;;
    *)
      echo "scripts/test.sh: unknown phase '$phase'; the phases are: ${all_phases[*]}" >&2
      exit 2
      ;;
  esac
done

# JOBS: how many build jobs and tests run at once (on a shared machine); all cores by default.
jobs="${JOBS:-$(nproc)}"
export QT_QPA_PLATFORM=offscreen

run_suite() {
  local dir="$1"
  shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 ${CTEST_ARGS:-}
}

phase_plain() {
  echo "== plain build"
  CTEST_ARGS="-LE debootstrap ${CTEST_ARGS:-}" \
    run_suite "${tree[plain]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

phase_debootstrap() {
  echo "== the packages on minimal Debian 11 and 12 systems (debootstrap roots, as root)"
  CTEST_ARGS="-L debootstrap ${CTEST_ARGS:-}" \
    run_suite "${tree[debootstrap]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

phase_asan() {
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
  ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_suite "${tree[asan]}" -DCMAKE_BUILD_TYPE=Debug -DFLASH_MIGRATION_SANITIZE=address,undefined
}

phase_tsan() {
  echo "== ThreadSanitizer (the output hook, the desktop program's queue and worker)"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_EXTRA_OPTIONS:-}" \
  CTEST_ARGS="-L threads" \
    run_suite "${tree[tsan]}" -DCMAKE_BUILD_TYPE=Debug -DFLASH_MIGRATION_SANITIZE=thread
}

phase_fuzz() {
  echo "== fuzz targets (libFuzzer under clang, AddressSanitizer + UndefinedBehaviorSanitizer)"
  fuzz="${tree[fuzz]}"
  cmake -S . -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DFLASH_MIGRATION_FUZZ=ON -DFLASH_MIGRATION_BUILD_GUI=OFF \
    -DFLASH_MIGRATION_BUILD_TESTS=OFF
  cmake --build "$fuzz" -j "$jobs" --target fuzz_targets
  mkdir -p "$fuzz/findings"
  symbolize=()
  for symbolizer in llvm-symbolizer-14 llvm-symbolizer; do
    if command -v "$symbolizer" >/dev/null; then
      symbolize=("ASAN_SYMBOLIZER_PATH=$(command -v "$symbolizer")")
      break
    fi
  done
  while read -r target seconds program; do
    [ -n "$target" ] || continue
    # New inputs go to the build tree's corpus; the repository's seeds are only read.
    mkdir -p "$fuzz/corpus/$target"
    dict=()
    [ -f "fuzz/$target.dict" ] && dict=("-dict=fuzz/$target.dict")
    log="$fuzz/findings/$target.log"
    echo "-- $target, ${seconds} s"
    if ! env "${symbolize[@]}" ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$fuzz/findings/$target-" "${dict[@]}" "$fuzz/corpus/$target" \
      "fuzz/corpus/$target" </dev/null >"$log" 2>&1; then
      tail -n 80 "$log"
      echo "fuzzing: $target found a fault; the input is in $fuzz/findings/ ($program <input>" \
        "repeats it; add it as a test case to the tests of the part it fuzzes)" >&2
      exit 1
    fi
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units)' "$log" || true
  done <"$fuzz/fuzz/targets.txt"
}

phase_windows() {
  echo "== Windows: cross-built with mingw-w64 and Qt for Windows, tests under Wine"
  windir="${tree[windows]}"
  FLASH_MIGRATION_JOBS="$jobs" scripts/windows_build.sh
  # A Wine prefix of this run's own, booted before the tests (its first start takes seconds), with
  # the null device as output: Wine's service processes outlive the command that starts them and keep
  # its output open, which would hold CTest waiting. No Mono or Gecko: nothing here needs them.
  export WINEPREFIX="$PWD/$windir/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineserver -k >/dev/null 2>&1 || true  # one left over from an earlier run
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # The windows go to an Xvfb of this phase's own: a window program under Wine does not end
  # without a display. -noreset: the server stays as it is when its last client goes, between two
  # tests.
  local display=":$((90 + RANDOM % 400))"
  while [ -e "/tmp/.X11-unix/X${display#:}" ] || [ -e "/tmp/.X${display#:}-lock" ]; do
    display=":$((90 + RANDOM % 400))"
  done
  Xvfb "$display" -screen 0 1280x800x24 -noreset -nolisten tcp </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'wineserver -k >/dev/null 2>&1 || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    DISPLAY="$display" xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.1
  done
  wineserver -p </dev/null >/dev/null 2>&1
  DISPLAY="$display" wineboot -i </dev/null >/dev/null 2>&1
  # Qt for Windows has no offscreen platform: the tests name the platform they use.
  env -u QT_QPA_PLATFORM DISPLAY="$display" \
    ctest --test-dir "$windir" --output-on-failure -j "$jobs" --timeout 600 ${CTEST_ARGS:-} \
    </dev/null >"$windir/ctest.log" 2>&1 && status=0 || status=$?
  cat "$windir/ctest.log"
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" 2>/dev/null || true
  trap - EXIT
  return "$status"
}

for index in "${!phases[@]}"; do
  phase="${phases[$index]}"
  "phase_$phase"
  [ "${FLASH_MIGRATION_PRUNE_TREES:-0}" = 1 ] || continue
  still_used=0
  for later in "${phases[@]:$((index + 1))}"; do
    if [ "${tree[$later]}" = "${tree[$phase]}" ]; then still_used=1; fi
  done
  if [ "$still_used" = 0 ]; then
    echo "-- $phase passed: removing ${tree[$phase]} ($(du -sh "${tree[$phase]}" | cut -f1))"
    rm -rf "${tree[$phase]}"
  fi
done

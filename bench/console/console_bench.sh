#!/usr/bin/env bash
# Console benchmark: times a full successful console run (1 probe, 1 erase, 4 writes, 4 verifies)
# against the stand-in esptool, which exits at once, and the bare cost of starting those ten
# children from a minimal program; then the console program's own start (--version) against a
# bare C++ program linked against the same serial-port library. Prints the medians, their ratios
# and the console program's peak resident memory.
#
# Usage: bench/console/console_bench.sh [RUNS]   (default 50)
set -euo pipefail

runs="${1:-50}"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$src/build-bench"

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" \
  --target flash_migration esptool_standin serialport_standin spawn_baseline bare_start \
  console_bench \
  >/dev/null
# shellcheck disable=SC1091
source "$build/bench/console/programs.env"
# shellcheck source=../../scripts/standins.sh
source "$src/scripts/standins.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A compiled stand-in, so that a script interpreter's start-up does not swamp what we measure.
standin_folder "$work" "$work/app" "$esptool_standin" '/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n'
cp "$console" "$work/app/flash_migration"

standin_env "$work" "$serialport_standin"
export "${STANDIN_ENV[@]}"
export ESPTOOL_STANDIN_QUIET=1
unset ESPTOOL_STANDIN_LOG ESPTOOL_STANDIN_SCRIPT

cd "$work"
echo "== a whole run against its ten bare tool starts"
"$console_bench" "$runs" 1.2 "console run" "bare spawns" -- "$work/app/flash_migration" -- \
  "$spawn_baseline" /dev/ttyUSB0 "$work/app"
echo "== the program's own start against a bare C++ program with the same serial-port library"
"$console_bench" "$runs" 1.2 "--version" "bare start" -- "$work/app/flash_migration" --version -- \
  "$bare_start"

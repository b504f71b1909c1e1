#!/usr/bin/env bash
# Desktop program benchmark, on the offscreen platform. Prints:
# - the time from starting the program to its window's first paint (median and worst of RUNS);
# - the time of one drain for bursts of log records, from 1,000 to 20,000, to show how it grows,
#   and of the paint that follows;
# - the worst lateness of a 10 ms UI-thread timer during a whole run against a stand-in tool that
#   takes 300 ms a call (ten calls: about three seconds).
# Targets: shown within 300 ms; 10,000 records drained within 50 ms, growing linearly; lateness
# under 50 ms.
#
# Usage: bench/gui/gui_bench.sh [RUNS]   (default 20)
set -euo pipefail

runs="${1:-20}"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$src/build-bench"

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" \
  --target flash_migration_gui gui_bench esptool_standin serialport_standin >/dev/null
# shellcheck disable=SC1091
source "$build/bench/gui/programs.env"
# shellcheck source=../../scripts/standins.sh
source "$src/scripts/standins.sh"

export QT_QPA_PLATFORM=offscreen
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "window shown (ms from process start to first paint, $runs runs):"
for _ in $(seq "$runs"); do
  "$gui_bench" shown "$(date +%s%N)" 2>/dev/null
done | sort -n | awk '{ v[NR] = $1 } END {
  printf "  median %.1f  worst %.1f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR] }'

echo "one drain of a burst of log records (records, drain ms, paint after ms):"
"$gui_bench" drain 1000 2000 5000 10000 20000 2>/dev/null | awk '{
  printf "  %6d  %7.2f  %6.2f  %s  (%.2f us a record)\n", $1, $2, $3, $4, 1000 * $2 / $1 }'

standin_folder "$work" "$work/app" "$esptool_standin" '/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n'
standin_env "$work" "$serialport_standin"
for _ in $(seq 10); do echo "sleep 300 0"; done >"$work/tool.script"
: >"$work/tool.log"

echo "UI timer during a whole run (run s, ticks, worst lateness ms, result):"
env "${STANDIN_ENV[@]}" ESPTOOL_STANDIN_SCRIPT="$work/tool.script" \
  ESPTOOL_STANDIN_LOG="$work/tool.log" ESPTOOL_STANDIN_QUIET=1 \
  "$gui_bench" lateness "$work/app" 2>/dev/null | sed 's/^/  /'
echo "  tool calls: $(wc -l <"$work/tool.log")"

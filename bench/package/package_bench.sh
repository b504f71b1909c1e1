#!/usr/bin/env bash
# Package start-up benchmark: a whole successful console run (1 probe, 1 erase, 4 writes,
# 4 verifies against the stand-in esptool, which exits at once) from the package, against the
# unpackaged program started on the same files: a 20 MiB tool and 2 MiB of images. Prints both
# medians, their ratio and the time that unpacking adds.
#
# Usage: bench/package/package_bench.sh [RUNS]   (default 30)
set -euo pipefail

runs="${1:-30}"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$src/build-bench"

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_package >/dev/null
# shellcheck disable=SC1091
source "$build/bench/package/programs.env"
# shellcheck source=../../scripts/standins.sh
source "$src/scripts/standins.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The unpackaged program with the images beside it and the same tool first on PATH.
mkdir -p "$work/plain" "$work/bin" "$work/packaged" "$work/tmp"
cp "$console" "$work/plain/flash_migration"
cp "$bundle"/*.bin "$work/plain/"
cp "$bundle/esptool" "$work/bin/esptool"
cp "$package" "$work/packaged/flash_migration"
printf '/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n' >"$work/ports"

standin_env "$work" "$serialport_standin"
export "${STANDIN_ENV[@]}"
export ESPTOOL_STANDIN_QUIET=1
unset ESPTOOL_STANDIN_LOG ESPTOOL_STANDIN_SCRIPT
# Unpacked where the machine keeps its temporary files, as a technician's laptop would.
echo "unpacking under: ${TMPDIR:-/tmp} ($(df -T "${TMPDIR:-/tmp}" | awk 'NR==2 {print $2}'))"

cd "$work"
"$package_bench" "$runs" -- "$work/plain/flash_migration" -- "$work/packaged/flash_migration"
leftovers="$(find "${TMPDIR:-/tmp}" -maxdepth 1 -name 'flash_migration-*' -newer "$work/ports" | wc -l)"
echo "unpack directories left behind: $leftovers"

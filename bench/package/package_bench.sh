#!/usr/bin/env bash
# Package start-up benchmark, with a 20 MiB tool and 2 MiB of images in the bundle:
# - the console: a whole successful run (1 probe, 1 erase, 4 writes, 4 verifies against the
#   stand-in esptool, which exits at once) from the package, against the unpackaged program
#   started on the same files;
# - the desktop program (offscreen): the time from its start to its window's first paint, from
#   the package and unpackaged.
# Prints the packages' sizes (and what they carry beyond the vendor's files), both medians of each,
# their ratio and the time the package adds; then what each takes of memory, read from the kernel
# (package_memory.cpp): the launcher's address space and resident peak during a start beside the
# program's, and the peak of a refused bomb (a package whose first frame claims 516 MiB more).
#
# Usage: bench/package/package_bench.sh [RUNS]   (default 30)
set -euo pipefail

runs="${1:-30}"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$src/build-bench"

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target bench_package >/dev/null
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

# A package ends in its trailer, PACKAGE_TRAILER_SIZE bytes (package/package_format.h), whose first
# field, 20 digits, is the launcher's size: where the payload starts.
trailer_size=241

# A package's size, and what it carries beyond the vendor's files: the package less the vendor's
# files as zstd -19 packs them alone. The launcher's size is the trailer's first field.
sizes() {
  local size own launcher
  size="$(stat -c %s "$1")"
  own="$(tar -cf - -C "$bundle" . | zstd -19 -T4 -q -c | wc -c)"
  launcher="$(tail -c "$trailer_size" "$1" | cut -c1-20 | sed 's/^0*//')"
  echo "$2 package: $size bytes; launcher $launcher bytes; beyond the vendor's files" \
    "(their own zstd size taken off): $((size - own)) bytes"
}

cd "$work"
echo "vendor's files: $(du -cb "$bundle"/* | tail -1 | cut -f1) bytes"
sizes "$package" console
echo "== the console program, a whole run"
"$package_bench" "$runs" --target 40 -- "$work/plain/flash_migration" -- \
  "$work/packaged/flash_migration"
if [ -n "${gui_package:-}" ]; then
  cp "$gui" "$work/plain/flash_migration_gui"
  cp "$gui_package" "$work/packaged/flash_migration_gui"
  mkdir -p -m 0700 "$work/runtime"
  sizes "$gui_package" desktop
  echo "== the desktop program, from its start to its window's first paint (offscreen)"
  env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
    LD_PRELOAD="$serialport_standin:$gui_hand_loader" GUI_HAND_LIBRARY="$gui_hand" \
    GUI_HAND_SHOWN_FILE="$work/shown" \
    "$package_bench" "$runs" --shown "$work/shown" --target 200 -- \
    "$work/plain/flash_migration_gui" -- \
    "$work/packaged/flash_migration_gui"
fi

# A copy of package $1 at $2 whose first frame says it holds 516 MiB more than it does: one
# changed byte in its length field, the digest left as it was, as a damaged download might be.
bomb() {
  python3 - "$1" "$2" "$trailer_size" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
trailer = int(sys.argv[3])
offset = int(data[-trailer:-trailer + 20])  # the trailer's first number: where the payload starts
descriptor = data[offset + 4]
field = offset + 5 + (0 if descriptor & 0x20 else 1) + (0, 1, 2, 4)[descriptor & 3]
data[field + 3] = 0x20
open(sys.argv[2], "wb").write(data)
PY
  chmod +x "$2"
}

echo "== memory, read from the kernel (VmPeak, VmHWM and the peak of the reaped run)"
# The erase takes a while, so that the console program and its launcher can be watched (the
# stand-in counts its calls in its log).
printf '0\nsleep 300 0\n' >"$work/script"
for what in plain packaged; do
  rm -f "$work/tool.log"
  ESPTOOL_STANDIN_SCRIPT="$work/script" ESPTOOL_STANDIN_LOG="$work/tool.log" \
    "$package_memory" "console program ($what)" 0 -- "$work/$what/flash_migration"
done
bomb "$work/packaged/flash_migration" "$work/console_bomb"
"$package_memory" "console package, a bomb refused" 4 -- "$work/console_bomb"
if [ -n "${gui_package:-}" ]; then
  for what in plain packaged; do
    env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
      LD_PRELOAD="$serialport_standin:$gui_hand_loader" GUI_HAND_LIBRARY="$gui_hand" \
      GUI_HAND_SHOWN_FILE="$work/shown" \
      "$package_memory" "desktop program ($what)" 0 -- "$work/$what/flash_migration_gui"
  done
  bomb "$work/packaged/flash_migration_gui" "$work/desktop_bomb"
  env QT_QPA_PLATFORM=offscreen "$package_memory" "desktop package, a bomb refused" 4 -- \
    "$work/desktop_bomb"
fi

leftovers="$(find "${TMPDIR:-/tmp}" -maxdepth 1 -name 'flash_migration-*' -newer "$work/ports" | wc -l)"
echo "unpack directories left behind: $leftovers"

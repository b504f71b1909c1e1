#!/usr/bin/env bash
# Shows a whole migration with no controller attached: the program runs from a temporary
# directory with dummy images, a stand-in esptool first on PATH, and a stand-in serial-port
# library that reports two ports, one of them a CP210x bridge. The stand-in tool takes a moment
# per step and fails the first write once, so the retry at a lower rate can be seen.
#   scripts/try.sh            the desktop program (needs a display)
#   scripts/try.sh --console  the console program
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
# shellcheck source=standins.sh
source scripts/standins.sh

program=gui
case "${1:-}" in
  "") ;;
  --console) program=console ;;
  *) echo "usage: scripts/try.sh [--console]" >&2; exit 2 ;;
esac

build="$root/build/try"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target flash_migration esptool_standin serialport_standin \
  $( [ "$program" = gui ] && echo flash_migration_gui )

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
standin_folder "$work" "$work/app" "$build/tests/standins/esptool_standin" \
  '/dev/ttyS0\tttyS0\n/dev/ttyUSB0\tCP2102N USB to UART Bridge Controller\n'
standin_env "$work" "$build/tests/standins/libserialport_standin.so"
# probe, erase, bootloader fails at the first rate, then every step succeeds
printf '%s\n' "sleep 300 0" "sleep 800 0" "sleep 400 1" "sleep 600 0" "sleep 300 0" \
  "sleep 300 0" "sleep 900 0" "sleep 300 0" "sleep 300 0" "sleep 300 0" "sleep 500 0" >"$work/script"

if [ "$program" = gui ]; then
  cp "$build/gui/flash_migration_gui" "$work/app/"
  exe="$work/app/flash_migration_gui"
else
  cp "$build/core/flash_migration" "$work/app/"
  exe="$work/app/flash_migration"
fi

cd "$work"
set +e
env "${STANDIN_ENV[@]}" \
  ESPTOOL_STANDIN_LOG="$work/tool.log" ESPTOOL_STANDIN_SCRIPT="$work/script" \
  "$exe"
status=$?
set -e
echo "(exit status $status; esptool was called $(wc -l <"$work/tool.log") times)"

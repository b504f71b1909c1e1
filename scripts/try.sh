#!/usr/bin/env bash
# Shows a whole migration with no controller attached: the program runs from a temporary
# directory with images next to it and a stand-in serial-port library that reports two ports, a
# serial console and a CP210x bridge.
#
# When scripts/find_esptool.sh finds the real esptool 5, that tool flashes a simulated ESP32
# (tests/chip_sim) on the bridge, a pseudo-terminal, so its own output shows: chip type, MAC,
# "Hash of data verified." for each image. Otherwise a stand-in esptool answers every command; it
# takes a moment per step and fails the first write once, so the retry at a lower rate can be
# seen. The first line says which one runs.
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

if found=$(scripts/find_esptool.sh 2>&1); then
  tool=$found
  echo "try: the real esptool ($tool) flashes a simulated ESP32"
else
  tool=""
  echo "try: the stand-in esptool runs ($found)"
fi

build="$root/build/try"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target flash_migration esptool_standin serialport_standin \
  $( [ "$program" = gui ] && echo flash_migration_gui )

work="$(mktemp -d)"
simulator=""
cleanup() {
  if [ -n "$simulator" ]; then kill "$simulator" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "$tool" ]; then
  # A console that does not exist, so that nothing touches a real port, and the chip's terminal.
  mkdir -p "$work/app" "$work/bin" "$work/dev"
  python3 -B tests/chip_sim/make_images.py "$work/app"
  python3 -B tests/chip_sim/esp32_sim.py --flash "$work/flash.bin" --pty "$work/dev/ttyUSB0" \
    --log "$work/chip.log" >/dev/null &
  simulator=$!
  for _ in $(seq 200); do
    [ -e "$work/dev/ttyUSB0" ] && break
    sleep 0.05
  done
  printf '%s\tttyS0\n%s\tCP2102N USB to UART Bridge Controller\n' \
    "$work/dev/ttyS0" "$work/dev/ttyUSB0" >"$work/ports"
  standin_env "$work" "$build/tests/standins/libserialport_standin.so"
  # A tool named esptool runs from its own directory (../shared/bin/esptool finds its sources
  # from there); any other name is linked in as esptool.
  if [ "$(basename "$tool")" = esptool ]; then
    STANDIN_ENV+=("PATH=$(dirname "$tool"):$work/bin:$PATH")
  else
    ln -s "$tool" "$work/bin/esptool"
  fi
else
  standin_folder "$work" "$work/app" "$build/tests/standins/esptool_standin" \
    '/dev/ttyS0\tttyS0\n/dev/ttyUSB0\tCP2102N USB to UART Bridge Controller\n'
  standin_env "$work" "$build/tests/standins/libserialport_standin.so"
  # probe, erase, bootloader fails at the first rate, then every step succeeds
  printf '%s\n' "sleep 300 0" "sleep 800 0" "sleep 400 1" "sleep 600 0" "sleep 300 0" \
    "sleep 300 0" "sleep 900 0" "sleep 300 0" "sleep 300 0" "sleep 300 0" "sleep 500 0" >"$work/script"
  STANDIN_ENV+=("ESPTOOL_STANDIN_LOG=$work/tool.log" "ESPTOOL_STANDIN_SCRIPT=$work/script")
fi

if [ "$program" = gui ]; then
  cp "$build/gui/flash_migration_gui" "$work/app/"
  exe="$work/app/flash_migration_gui"
else
  cp "$build/console/flash_migration" "$work/app/"
  exe="$work/app/flash_migration"
fi

cd "$work"
set +e
env "${STANDIN_ENV[@]}" "$exe"
status=$?
set -e
if [ -n "$tool" ]; then
  echo "(exit status $status; the real esptool connected to the simulated chip" \
    "$(grep -c ' connect' "$work/chip.log" 2>/dev/null || echo 0) times)"
else
  echo "(exit status $status; the stand-in esptool was called $(wc -l <"$work/tool.log") times)"
fi

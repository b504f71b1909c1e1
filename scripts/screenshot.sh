#!/usr/bin/env bash
# Takes docs/screenshot.png: the desktop program in the middle of a run, on a virtual X display,
# against the stand-in esptool and the stand-in port list, so no controller is needed. The run is
# held in its second image write, after one failed erase rate, and the window is captured there.
#
# Usage: scripts/screenshot.sh [BUILD_DIR] [OUTPUT]
#   BUILD_DIR  a configured and built tree with tests on (default: build)
#   OUTPUT     where the picture goes (default: docs/screenshot.png)
# Needs: Xvfb, xdotool and ImageMagick's import (scripts/setup.sh installs them).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=standins.sh
source "$repo/scripts/standins.sh"
build=$(cd "${1:-$repo/build}" && pwd)
output=${2:-$repo/docs/screenshot.png}

program=$build/gui/flash_migration_gui
tool=$build/tests/standins/esptool_standin
ports_lib=$build/tests/standins/libserialport_standin.so
for needed in "$program" "$tool" "$ports_lib"; do
  [ -e "$needed" ] || { echo "screenshot: $needed is missing; build the tree first" >&2; exit 1; }
done
for command in Xvfb xdotool import; do
  command -v "$command" >/dev/null || { echo "screenshot: $command is missing" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=""
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  if [ -s "$work/held.pid" ]; then kill "$(cat "$work/held.pid")" 2>/dev/null || true; fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program looks for its images next to its own executable, so it runs from a copy.
app=$work/Velmora\ Migration
standin_folder "$work" "$app" "$tool" '/dev/ttyS0\tttyS0\n/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n'
standin_env "$work" "$ports_lib"
cp "$program" "$app/"
# One line per tool call: the probe answers, the erase fails at 921600 baud and succeeds at
# 460800, the bootloader is written, and the partitions write is held until we are done.
printf '%s\n' 0 1 0 0 "pidfile $work/held.pid sleep 600000 0" >"$work/tool.script"

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1000x680x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display_number=$(head -n 1 "$work/display" 2>/dev/null || true)
[ -n "$display_number" ] || { echo "screenshot: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display_number

env QT_QPA_PLATFORM=xcb "${STANDIN_ENV[@]}" \
  ESPTOOL_STANDIN_SCRIPT="$work/tool.script" \
  ESPTOOL_STANDIN_LOG="$work/tool.log" \
  ESPTOOL_STANDIN_QUIET=1 \
  "$app/flash_migration_gui" >"$work/program.log" 2>&1 &
program_pid=$!

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Velmora Legacy to Dravon Migration Tool$' | head -n 1)
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
# The button sits at the right end of the top row, 12 pixels in from the window's edge.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH - 60)) 28 click 1

box=$(timeout 20 xdotool search --sync --onlyvisible --name '^Confirm Migration$' | head -n 1)
[ -n "$box" ] || { echo "screenshot: the confirmation did not appear" >&2; exit 1; }
xdotool key Return   # Yes is the box's default button

for _ in $(seq 200); do
  [ -s "$work/held.pid" ] && break
  sleep 0.1
done
[ -s "$work/held.pid" ] || { echo "screenshot: the run did not reach the held write" >&2; exit 1; }
# The held write's line reaches the view at the next drain, at most 120 ms on.
sleep 0.5

mkdir -p "$(dirname "$output")"
import -window "$window" "$output"
echo "screenshot: wrote $output"

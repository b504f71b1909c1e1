#!/usr/bin/env bash
# Builds the programs and starts one from the build tree: the desktop program, or with --console
# the console program. Put the image files (and migration_version.json, if any) next to the
# program that is started: build/release/gui/ or build/release/console/.
set -euo pipefail
cd "$(dirname "$0")/.."

program=gui
case "${1:-}" in
  "") ;;
  --console) program=console ;;
  *) echo "usage: scripts/run.sh [--console]" >&2; exit 2 ;;
esac

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFLASH_MIGRATION_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"

if [ "$program" = gui ] && [ -x build/release/gui/flash_migration_gui ]; then
  exec build/release/gui/flash_migration_gui
fi
exec build/release/console/flash_migration

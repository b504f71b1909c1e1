#!/usr/bin/env bash
# Finds the real esptool 5 that scripts/try.sh and the simulated-chip tests (the
# `*_real_esptool_test` files) drive, and prints its path. The places, in this order:
#   1. $FLASH_MIGRATION_REAL_ESPTOOL, a path; when it is set, no other place is tried;
#   2. shared/bin/esptool beside the source tree, or beside a folder above it (esptool 5.3.1
#      from source, run by the system's Python 3; scripts/setup.sh installs the Debian packages
#      it needs);
#   3. esptool on PATH.
# A candidate counts when `esptool version` reports 5.x. When none does, prints why on standard
# error and ends with status 1.
#
# With --kept, only prints the path of the copy kept beside the source tree (place 2) if there is
# one, without running it; status 1 when there is none.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
reasons=()
on_path=""

# The nearest shared/bin/esptool beside the source tree or a folder above it, if any.
kept_copy() {
  local dir
  dir=$(dirname "$root")
  while :; do
    if [ -e "$dir/shared/bin/esptool" ]; then
      printf '%s\n' "$dir/shared/bin/esptool"
      return 0
    fi
    [ "$dir" = / ] && return 1
    dir=$(dirname "$dir")
  done
}

if [ "${1:-}" = --kept ]; then
  kept_copy
  exit
fi

# last_line TEXT: the last line of TEXT, or a note that there was none.
last_line() {
  local line
  line=$(printf '%s' "$1" | tail -n 1)
  printf '%s' "${line:-it printed nothing}"
}

# is_esptool5 FILE: whether FILE runs and reports version 5.x; adds the reason when not.
is_esptool5() {
  local out
  if [ ! -f "$1" ] || [ ! -x "$1" ]; then
    reasons+=("$1 is not an executable file")
    return 1
  fi
  if ! out=$(timeout 60 "$1" version </dev/null 2>&1); then
    reasons+=("'$1 version' failed: $(last_line "$out")")
    return 1
  fi
  if ! printf '%s\n' "$out" | grep -Eq '^(esptool v)?5\.[0-9]+'; then
    reasons+=("$1 is not esptool 5: $(last_line "$out")")
    return 1
  fi
}

if [ -n "${FLASH_MIGRATION_REAL_ESPTOOL:-}" ]; then
  candidates=("$FLASH_MIGRATION_REAL_ESPTOOL")
else
  candidates=()
  kept=$(kept_copy) && candidates+=("$kept")
  [ -n "${kept:-}" ] || reasons+=("no shared/bin/esptool beside $root or a folder above it")
  on_path=$(command -v esptool || true)
  [ -z "$on_path" ] || candidates+=("$on_path")
fi

for candidate in "${candidates[@]}"; do
  if is_esptool5 "$candidate"; then
    # An absolute path, whatever directory the caller goes on in.
    printf '%s/%s\n' "$(cd "$(dirname "$candidate")" && pwd)" "$(basename "$candidate")"
    exit 0
  fi
done
if [ -z "${FLASH_MIGRATION_REAL_ESPTOOL:-}" ] && [ -z "$on_path" ]; then
  reasons+=("no esptool on PATH")
fi
message="no esptool 5 found"
separator=": "
for reason in "${reasons[@]}"; do
  message+="$separator$reason"
  separator="; "
done
echo "$message" >&2
exit 1

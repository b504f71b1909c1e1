#!/usr/bin/env bash
# A Wine prefix of its own whose screen is at 150 % (144 dots per inch, as Windows' Display
# settings set it), for the tests of the window on a screen it does not fit; the suite's own
# prefix stays at 100 %, which the tests that read the screen expect.
#   scaled_prefix.sh make PREFIX   makes it anew
#   scaled_prefix.sh stop PREFIX   ends its server
# The null device as output: Wine's service processes outlive the command that starts them and
# keep its output open, which would hold CTest waiting.
set -euo pipefail
prefix="$2"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "$1" in
  make)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$prefix"
    mkdir -p "$prefix"
    wineboot -i </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f \
      </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 make|stop PREFIX" >&2
    exit 2
    ;;
esac

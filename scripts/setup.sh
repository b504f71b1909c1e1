#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and trying the programs need.
# Safe to run again. Runs apt-get as root, through sudo when started by another user.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  nlohmann-json3-dev
  libserialport-dev
  googletest libgtest-dev libgmock-dev
  qt6-base-dev libxcb1-dev
  patchelf
  # the packages: their zstd payload and the launcher's digest, both linked statically into it
  zstd libzstd-dev nettle-dev
  libx11-dev
  libarchive-dev
  libboost-stacktrace-dev
  xvfb xauth imagemagick xdotool x11-utils
  # minimal Debian roots on which the packages are tried (tests/package/debian_root.sh)
  debootstrap
  # the .deb: dpkg-shlibdeps finds its Depends; lintian, appstreamcli and desktop-file-validate
  # check it, its metainfo and its menu entry (tests/package/deb_test.cpp)
  lintian appstream desktop-file-utils
  # a window manager that shows the desktop program's icon in its title bar, for the .deb test's
  # screenshot (tests/package/deb_on_debian_test.cpp)
  icewm
  clang-format
  # the program's icon, rendered from its SVG into PNGs (rsvg-convert) and the Windows .ico
  # (icotool), whose exes' resources the Windows tests also read (wrestool)
  librsvg2-bin icoutils
  # the Windows MSI (wixl), and reading it back in its tests (msiinfo)
  wixl msitools
  # The real esptool 5 from ../shared (the `*_real_esptool_test` files, scripts/try.sh) and the
  # simulated chip
  python3 python3-serial python3-bitstring python3-cryptography python3-yaml python3-intelhex
  python3-click python3-rich-click
  # the fuzz targets: clang with its libFuzzer and sanitizer runtimes, and llvm-symbolizer so
  # that a finding's stack shows files and lines
  clang libclang-rt-14-dev llvm-14
  g++-mingw-w64-x86-64-posix wine wine64
  # Qt for Windows, built from Debian's qt6-base source by scripts/qt_windows.sh with Debian's own
  # host tools; the desktop program's tests under Wine read the screen with tesseract
  ninja-build dpkg-dev qt6-base-dev-tools tesseract-ocr
  # Authenticode signing of what the Windows build ships, and the throw-away certificates its
  # tests sign with
  osslsigncode openssl
)

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
else
  SUDO=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${PACKAGES[@]}"

# Qt and zstd for Windows, once per machine into a cache outside the checkout (minutes the first
# time, nothing after): the Windows build of the desktop program and of the launchers need them.
"$(dirname "$0")/qt_windows.sh" >/dev/null
"$(dirname "$0")/zstd_windows.sh" >/dev/null

#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and trying the programs need.
# Safe to run again. Runs apt-get as root, through sudo when started by another user.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  nlohmann-json3-dev
  libserialport-dev
  googletest libgtest-dev libgmock-dev
  qt6-base-dev
  patchelf
  libx11-dev
  libarchive-dev
  libboost-stacktrace-dev
  xvfb xauth imagemagick xdotool
  clang-format
  g++-mingw-w64-x86-64-posix wine wine64
)

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
else
  SUDO=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${PACKAGES[@]}"

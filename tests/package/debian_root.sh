#!/usr/bin/env bash
# debian_root.sh <suite> <cache folder> [<link>]
# Makes (once) a minimal Debian root of <suite> with only the libraries the desktop package leaves
# to the host, prints its folder and, where <link> is given, points that symbolic link at it. Roots are kept under <cache folder>, keyed by the suite and
# by what goes into them, so that a changed list makes a new root and an unchanged one is reused.
# Needs root and Debian's package archive.
set -euo pipefail
# debootstrap, chroot and the mount tools live in the administrator's folders.
export PATH="$PATH:/usr/sbin:/sbin"

suite="$1"
cache="$2"
link="${3:-}"

# What the desktop package does not carry (packaging/base_system.cmake), as Debian packages: the
# C++ runtime, X11 and xcb, OpenGL through libglvnd, fontconfig, freetype, harfbuzz, glib, zlib.
# minbase already holds the C library, the C++ runtime, zlib and libgpg-error.
libraries=(libx11-6 libxcb1 libice6 libsm6 libegl1 libglx0 libopengl0 libfontconfig1
           libfreetype6 libharfbuzz0b libglib2.0-0)

key="$(printf '%s\n' "$suite" minbase "${libraries[@]}" | sha256sum | cut -c1-12)"
root="$cache/$suite-$key"
finish() {
  [ -z "$link" ] || ln -sfn "$root" "$link"
  echo "$root"
  exit 0
}
[ -f "$root/.complete" ] && finish

mkdir -p "$cache"
# One maker per root at a time; a second one waits, then finds it made.
exec 9>"$root.lock"
flock 9
[ -f "$root/.complete" ] && finish
partial="$root.partial"
rm -rf "$partial"
include="$(IFS=,; echo "${libraries[*]}")"
debootstrap --variant=minbase --include="$include" "$suite" "$partial" \
  http://deb.debian.org/debian >"$cache/$suite-$key.log" 2>&1 || {
  tail -n 30 "$cache/$suite-$key.log" >&2
  echo "debootstrap of $suite failed; its log is $cache/$suite-$key.log" >&2
  exit 1
}
# The technician: an ordinary user with a home of their own.
chroot "$partial" /usr/sbin/useradd --create-home --uid 1000 --user-group --shell /bin/sh tech
# Nothing of the package archive is needed inside, and the root is read-only while tests run.
rm -rf "$partial/var/cache/apt/archives/"*.deb "$partial/var/lib/apt/lists/"*
touch "$partial/.complete"
mv "$partial" "$root"
finish

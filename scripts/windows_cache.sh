# shellcheck shell=bash
# Sourced by the scripts that build a Debian source package for Windows once per machine
# (qt_windows.sh, zstd_windows.sh): the cache folder each build is kept in, named by its key, the
# lock that lets two runs at once build it only once, and the source, fetched with apt-get. A
# function that finds the build finished prints its folder and ends the script.

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi

# name_the_build FOLDER KEY [ARGUMENT]: sets `key` to KEY made a file name, and `cache` to the
# machine's cache folder FOLDER; with the script's own argument --key, prints the key and ends.
name_the_build() {
  key="${2//[^A-Za-z0-9._-]/_}"
  # shellcheck disable=SC2034 # for the caller
  cache="${FLASH_MIGRATION_CACHE:-/var/cache/flash_migration}/$1"
  if [ "${3:-}" = "--key" ]; then
    echo "$key"
    exit 0
  fi
}

# finished_or_go_on CACHE KEY: sets `prefix` to the build's folder; prints it and ends the script
# when the build is finished.
finished_or_go_on() {
  prefix="$1/$2"
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
  fi
}

# wait_for_the_lock CACHE KEY: holds the key's lock (on descriptor 9, until the script ends), then
# looks again: another run may have finished the build while this one waited.
wait_for_the_lock() {
  mkdir -p "$1"
  exec 9>"$1/$2.lock"
  flock 9
  finished_or_go_on "$1" "$2"
}

# fetch_source WHO PACKAGE VERSION SUITE ARCHIVE ENTRY: Debian's source of PACKAGE=VERSION,
# unpacked below `work`, the build's work folder beside `prefix` (emptied first, with what a
# stopped run left in `prefix`, and removed when the script ends), and `src` set to its folder.
# Where apt knows no such source yet, a deb-src entry for SUITE of the archive at ARCHIVE is added
# first, as /etc/apt/sources.list.d/ENTRY.sources.
fetch_source() {
  local who="$1" package="$2" version="$3" suite="$4" archive="$5" entry="$6"
  if ! apt-get source --print-uris "$package=$version" >/dev/null 2>&1; then
    echo "$who: adding the deb-src entry for $suite" >&2
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$archive" "$suite" | "${SUDO[@]}" tee "/etc/apt/sources.list.d/$entry.sources" >/dev/null
    "${SUDO[@]}" apt-get update >&2
  fi
  work="$(dirname "$prefix")/work-$(basename "$prefix")"
  rm -rf "$work" "$prefix"
  mkdir -p "$work/source"
  trap 'rm -rf "$work"' EXIT
  (
    cd "$work/source" || exit 1
    # apt-get source as root cannot drop to the _apt user in a folder it owns; that is harmless.
    apt-get source -q "$package=$version" >&2
  )
  # shellcheck disable=SC2034 # for the caller
  src="$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)"
}

# mark_finished KEY: marks the build in `prefix` finished, and prints its folder.
mark_finished() {
  printf '%s\n' "$1" >"$prefix/.complete"
  echo "$prefix"
}

#!/bin/sh
# deb_on_debian.sh <the .deb>
# Started as the administrator inside a Debian root by in_debian_root.sh --run: what a
# technician's administrator does with the .deb, and what the user `tech` then does, with what the
# test reads back written to ~tech/out. Each step writes <step>.out, <step>.err and <step>.status
# there, and a step that fails does not stop the later ones, so that the test can tell which did.
#
# The steps: the .deb's dependencies from Debian's archive (apt-get satisfy with its Depends, so
# that what the system holds before the package can be listed), udev for `udevadm test` (run once
# before the install, to show what the rules without the package's give the bridge), and a
# stand-in udevadm first on PATH that logs what the maintainer scripts ask of it, with a /run/udev
# that says udev runs; then `apt-get install <the .deb>`; the console program from /usr/bin as
# `tech`, with a decoy esptool first on PATH; `udevadm test` on the fake bridge; the desktop
# program as `tech` when there is a display (it runs until the test closes its window); then
# `apt-get remove` and `apt-get purge`, each followed by what differs from the system before the
# install.
set -u
deb="$1"
out=/home/tech/out
lists="$(mktemp -d)"  # on the fresh /tmp, which the lists leave out
export DEBIAN_FRONTEND=noninteractive

# apt gives the maintainer scripts a PATH of its own, without /usr/local/sbin.
apt_get() {
  apt-get -o DPkg::Path=/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

step() {
  name="$1"
  shift
  "$@" >"$out/$name.out" 2>"$out/$name.err"
  echo "$?" >"$out/$name.status"
}

as_tech() {
  setpriv --reuid=1000 --regid=1000 --init-groups \
    env -i -C /home/tech HOME=/home/tech USER=tech LOGNAME=tech SHELL=/bin/sh LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR=/run/user/1000 \
    ${DISPLAY:+DISPLAY="$DISPLAY"} \
    ${ESPTOOL_STANDIN_LOG:+ESPTOOL_STANDIN_LOG="$ESPTOOL_STANDIN_LOG"} \
    ${ESPTOOL_STANDIN_QUIET:+ESPTOOL_STANDIN_QUIET="$ESPTOOL_STANDIN_QUIET"} "$@"
}

# Every file and folder of the system's own file system, but apt's and dpkg's records, caches and
# logs, what runs keep in /run (`udevadm test` writes its database there, and this script lies
# there), and the administrator's home.
system_files() {
  find / -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache \
    -o -path /var/log -o -path /run -o -path /root \) -prune -o -print | LC_ALL=C sort
}

# What differs from the system before the install: "+ path" for what is there now and was not,
# "- path" for what was there and is gone.
changes_since_before() {
  system_files >"$lists/now.txt"
  LC_ALL=C comm -13 "$lists/before.txt" "$lists/now.txt" | sed 's/^/+ /'
  LC_ALL=C comm -23 "$lists/before.txt" "$lists/now.txt" | sed 's/^/- /'
}

step update apt-get update
step dependencies apt-get satisfy -y --no-install-recommends "$(dpkg-deb -f "$deb" Depends)" udev

mkdir -p /run/udev
cat >/usr/local/sbin/udevadm <<'EOF'
#!/bin/sh
echo "$*" >>/home/tech/out/udevadm.log
EOF
chmod 0755 /usr/local/sbin/udevadm
# What udev's rules give the bridge's tty. The fake /sys is a folder, not sysfs, which udev checks
# unless told not to.
udevadm_test() {
  step "$1" env SYSTEMD_DEVICE_VERIFY_SYSFS=0 /bin/udevadm test --action=add \
    /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0
}
udevadm_test udevadm_test_before

# A decoy on the user's PATH: the installed programs must run the esptool beside them.
cp /bin/false /usr/local/bin/esptool
system_files >"$lists/before.txt"

step install apt_get install -y --no-install-recommends "$deb"
step files dpkg-query -L flash-migration
changes_since_before >"$out/changes_after_install.txt"
cp /usr/lib/udev/rules.d/60-flash-migration.rules "$out/installed.rules" 2>/dev/null

step console as_tech /usr/bin/flash_migration
udevadm_test udevadm_test

if [ -n "${DISPLAY:-}" ]; then
  : >"$out/gui.started"
  step gui as_tech /usr/bin/flash_migration_gui
fi

step remove apt_get remove -y flash-migration
step state_after_remove dpkg-query -W -f '${db:Status-Abbrev}' flash-migration
changes_since_before >"$out/changes_after_remove.txt"
step purge apt_get purge -y flash-migration
step state_after_purge dpkg-query -W -f '${db:Status-Abbrev}' flash-migration
changes_since_before >"$out/changes_after_purge.txt"
exit 0

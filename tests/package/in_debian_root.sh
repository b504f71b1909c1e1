#!/usr/bin/env bash
# in_debian_root.sh [--without <debian package>] [--display <:N>] [--env NAME=VALUE]...
#            [--bridge-product <text>] [--run <script> [--apt-cache <folder>]]
#            <root> <package> <out folder> [-- <argument>...]
#
# Starts a package the way a technician does on the system in <root> (made by debian_root.sh): a
# copy of it in ~/Downloads, started from the home folder by the unprivileged user `tech`, with an
# environment of that system's own (nothing of ours preloaded). Everything happens in a private
# mount namespace, over a throw-away layer on the root, which the run never changes:
# - /tmp is a fresh sticky tmpfs, /run/user/1000 the user's runtime folder;
# - /sys is a small fake that shows one CP2102 USB-to-serial bridge on /dev/ttyUSB0, as the
#   package's own libserialport reads it (--bridge-product names it otherwise, with the same ids);
# - --without removes a Debian package from the layer first (its files are gone, as on a system
#   that never had it);
# - --display lets the program reach that X display (the host's Xvfb, through its abstract
#   socket, so no file of the host is shown inside).
# - --run starts <script> (a file of this machine, copied in) as the administrator inside instead,
#   with the package's copy as its argument, the administrator's PATH and HOME, the display and
#   the --env variables; the script does what an administrator would (apt-get, say) and starts
#   programs as `tech` itself. --apt-cache keeps apt's package lists and downloaded packages in
#   <folder> between runs (one run at a time): apt checks each package against the lists before it
#   uses it.
# <out folder> is the user's ~/out inside, for what the run writes (a tool log, say). After the run
# the script writes there `tmp_left`, one line per file or folder left in /tmp, and ends with the
# package's exit status, or the script's (128 + n for a signal). Needs root.
set -euo pipefail
# debootstrap, chroot and the mount tools live in the administrator's folders.
export PATH="$PATH:/usr/sbin:/sbin"

if [ "${1:-}" != "--inside" ]; then
  without=()
  display=""
  extra_env=()
  script=""
  apt_cache=""
  product="CP2102 USB to UART Bridge Controller"
  while [ $# -gt 0 ]; do
    case "$1" in
      --without) without+=("$2"); shift 2 ;;
      --display) display="$2"; shift 2 ;;
      --env) extra_env+=("$2"); shift 2 ;;
      --run) script="$(realpath "$2")"; shift 2 ;;
      --apt-cache) apt_cache="$2"; shift 2 ;;
      --bridge-product) product="$2"; shift 2 ;;
      *) break ;;
    esac
  done
  if [ $# -lt 3 ]; then
    echo "usage: in_debian_root.sh [options] <root> <package> <out folder> [-- <argument>...]" >&2
    exit 2
  fi
  scratch="$(mktemp -d)"
  status=0
  if [ -n "$apt_cache" ]; then
    mkdir -p "$apt_cache/archives/partial" "$apt_cache/lists/partial"
    exec 8>"$apt_cache.lock"
    flock 8
  fi
  # The same script again, inside the namespace, with the options as counted lists.
  unshare --mount --propagation private -- "$0" --inside "$scratch" "$display" "$script" \
    "$apt_cache" "$product" "${#without[@]}" "${without[@]}" \
    "${#extra_env[@]}" "${extra_env[@]}" "$@" || status=$?
  rmdir "$scratch" 2>/dev/null || true
  exit "$status"
fi

# ---- Inside the private mount namespace ----
scratch="$2"
display="$3"
script="$4"
apt_cache="$5"
product="$6"
shift 6
without=("${@:2:$1}")
shift $(($1 + 1))
extra_env=("${@:2:$1}")
shift $(($1 + 1))
root="$1"
package="$2"
out="$3"
shift 3
[ "${1:-}" = "--" ] && shift
args=("$@")

mount -t tmpfs -o mode=0700 scratch "$scratch"
mkdir -p "$scratch/upper" "$scratch/work" "$scratch/merged"
mount -t overlay overlay \
  -o "lowerdir=$root,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/merged"
system="$scratch/merged"

for name in "${without[@]}"; do
  chroot "$system" /usr/bin/dpkg --purge --force-depends "$name" >/dev/null 2>&1
done

mount -t proc proc "$system/proc"
mount -t tmpfs -o mode=0755 dev "$system/dev"
for node in null zero full random urandom tty; do
  touch "$system/dev/$node"
  mount --bind "/dev/$node" "$system/dev/$node"
done
ln -s /proc/self/fd "$system/dev/fd"
mount -t tmpfs -o mode=1777 tmp "$system/tmp"
mkdir -p "$system/run/user/1000"
mount -t tmpfs -o mode=0700,uid=1000,gid=1000 runtime "$system/run/user/1000"
if [ -n "$apt_cache" ]; then
  mount --bind "$apt_cache/archives" "$system/var/cache/apt/archives"
  mount --bind "$apt_cache/lists" "$system/var/lib/apt/lists"
fi

# The bridge as the kernel shows it: the tty's class entry links to the port below its USB
# interface, whose device (one folder up) names the vendor, the product and the bus. Each device
# has its uevent file and its subsystem link, as udev reads them, and the USB devices are listed
# on their bus: the bridge and the root hub above it, which is no bridge.
mount -t tmpfs -o mode=0755 sys "$system/sys"
hub="devices/pci0000:00/0000:00:14.0/usb1"
usb="$hub/1-1"
port="$usb/1-1:1.0/ttyUSB0"
tty="$port/tty/ttyUSB0"
mkdir -p "$system/sys/$tty" "$system/sys/class/tty" "$system/sys/bus/usb/devices" \
  "$system/sys/bus/usb-serial"
ln -s ../../../ttyUSB0 "$system/sys/$tty/device"
ln -s "../../$tty" "$system/sys/class/tty/ttyUSB0"
printf '%s\n' 1 >"$system/sys/$usb/busnum"
printf '%s\n' 2 >"$system/sys/$usb/devnum"
printf '%s\n' 10c4 >"$system/sys/$usb/idVendor"
printf '%s\n' ea60 >"$system/sys/$usb/idProduct"
printf '%s\n' "Silicon Labs" >"$system/sys/$usb/manufacturer"
printf '%s\n' "$product" >"$system/sys/$usb/product"
printf '%s\n' 0001 >"$system/sys/$usb/serial"
printf '%s\n' 1 >"$system/sys/$hub/busnum"
printf '%s\n' 1 >"$system/sys/$hub/devnum"
printf '%s\n' 1d6b >"$system/sys/$hub/idVendor"
printf '%s\n' 0002 >"$system/sys/$hub/idProduct"
printf 'MAJOR=188\nMINOR=0\nDEVNAME=ttyUSB0\n' >"$system/sys/$tty/uevent"
ln -s /sys/class/tty "$system/sys/$tty/subsystem"
printf 'DEVTYPE=usb_serial_port\n' >"$system/sys/$port/uevent"
ln -s /sys/bus/usb-serial "$system/sys/$port/subsystem"
printf 'DEVTYPE=usb_interface\n' >"$system/sys/$usb/1-1:1.0/uevent"
ln -s /sys/bus/usb "$system/sys/$usb/1-1:1.0/subsystem"
printf 'MAJOR=189\nMINOR=1\nDEVNAME=bus/usb/001/002\nDEVTYPE=usb_device\n' \
  >"$system/sys/$usb/uevent"
ln -s /sys/bus/usb "$system/sys/$usb/subsystem"
printf 'MAJOR=189\nMINOR=0\nDEVNAME=bus/usb/001/001\nDEVTYPE=usb_device\n' \
  >"$system/sys/$hub/uevent"
ln -s /sys/bus/usb "$system/sys/$hub/subsystem"
ln -s "../../../$usb" "$system/sys/bus/usb/devices/1-1"
ln -s "../../../$hub" "$system/sys/bus/usb/devices/usb1"
touch "$system/dev/ttyUSB0"
mount --bind /dev/null "$system/dev/ttyUSB0"

home="$system/home/tech"
mkdir -p "$home/Downloads" "$home/out"
mount --bind "$out" "$home/out"
name="$(basename "$package")"
cp "$package" "$home/Downloads/$name"
chmod 0755 "$home/Downloads/$name"
chown -R 1000:1000 "$home/Downloads" "$home/out"

environment=(HOME=/home/tech USER=tech LOGNAME=tech SHELL=/bin/sh LANG=C.UTF-8
             PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR=/run/user/1000)
[ -n "$display" ] && environment+=("DISPLAY=$display")
environment+=("${extra_env[@]}")

status=0
if [ -n "$script" ]; then
  # In /run, which no package owns.
  cp "$script" "$system/run/administrator_script"
  chroot "$system" /usr/bin/env -i -C /root "${environment[@]}" HOME=/root USER=root LOGNAME=root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/sh /run/administrator_script "/home/tech/Downloads/$name" "${args[@]}" || status=$?
else
  chroot --userspec=1000:1000 --groups=1000 "$system" \
    /usr/bin/env -i -C /home/tech "${environment[@]}" "/home/tech/Downloads/$name" "${args[@]}" ||
    status=$?
fi

(cd "$system/tmp" && find . -mindepth 1 -printf '%P\n') >"$out/tmp_left"
exit "$status"

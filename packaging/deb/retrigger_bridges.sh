  # Without a running udev (a chroot, an image being built) there is nothing to tell.
  [ -d /run/udev ] || return 0
  command -v udevadm >/dev/null 2>&1 || return 0
  udevadm control --reload-rules || true
  for device in /sys/bus/usb/devices/*; do
    [ -r "$device/idVendor" ] && [ -r "$device/idProduct" ] || continue
    case "$(cat "$device/idVendor"):$(cat "$device/idProduct")" in
      @USB_IDS@)
        udevadm trigger --action=change --subsystem-match=tty \
          --parent-match="$(readlink -f "$device")" || true
        ;;
    esac
  done

// A small /sys of a test's own, laid out as the kernel shows a tty and the device a driver made it
// for, and a way to run one of our programs with it in place of the real /sys: in a mount
// namespace of the program's own, where the fake is mounted over /sys (unshare(1); root, as in
// CI). The program then finds in it what the kernel would show for the port, and nothing of the
// machine's own USB devices. Linux only.
//
// Thread-safety: plain functions over the files below a test's folder.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_FAKE_SYS_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_FAKE_SYS_H_

#include <string>
#include <vector>

namespace flash_migration::testing {

// One tty. Its class entry, sys/class/tty/<name>, links to `folder` below sys/devices, whose
// `device` link leads to `device_link` (none when empty: a virtual tty). A USB one has its device,
// the folder with the ids, at `usb_device` below sys/devices, below a root hub of ids of its own.
struct FakeTty {
  std::string name;  // ttyUSB0; for a pseudo-terminal /dev/pts/3, its number
  std::string folder;
  std::string device_link;
  std::string usb_device = {};
  std::string vendor = {};            // four hex digits
  std::string product = {};           // four hex digits
  const char* usb_product = nullptr;  // none: no product attribute
};

// The root hub that the USB devices of the fakes hang below.
inline constexpr char FAKE_ROOT_HUB[] = "pci0000:00/0000:00:14.0/usb1";

// A USB serial driver's tty, as for a CP2102N: its port two folders below the USB device 1-1.
FakeTty usb_serial_tty(const std::string& name, const std::string& vendor,
                       const std::string& product, const char* usb_product);

// Lays `tty` out below `sys`, the fake's root folder.
void add_fake_tty(const std::string& sys, const FakeTty& tty);

// `argv` run with `sys` mounted over /sys, in a mount namespace of its own.
std::vector<std::string> with_fake_sys(const std::string& sys,
                                       const std::vector<std::string>& argv);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_FAKE_SYS_H_

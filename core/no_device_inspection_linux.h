// The Linux inspection behind no_device_inspection.h, with the roots of /sys, /proc, /run and
// udev's rules folder to read, so that a test can lay out a small system of its own. Device nodes,
// the process's credentials, its environment (XDG_SESSION_ID) and the group database are the real
// ones.
//
// Thread-safety: reads the system only; safe from any thread.
#ifndef FLASH_MIGRATION_CORE_NO_DEVICE_INSPECTION_LINUX_H_
#define FLASH_MIGRATION_CORE_NO_DEVICE_INSPECTION_LINUX_H_

#include <string>
#include <vector>

#include "flash_migration.h"
#include "no_device_causes.h"
#include "no_device_discovery.h"
#include "usb_bridges.h"

namespace flash_migration {

struct LinuxRoots {
  std::string sys = "/sys";
  std::string proc = "/proc";
  // Where logind keeps its sessions (systemd/sessions/<id>), and where the program's .deb puts its
  // device rule.
  std::string run = "/run";
  std::string udev_rules = "/usr/lib/udev/rules.d";
};

// inspect_ports() with /sys and /proc read below `roots`.
std::vector<NoDeviceCause> inspect_ports_linux(const std::vector<PortInfo>& ports,
                                               const LinuxRoots& roots);

// identify_ports() with /sys read below `roots`.
std::vector<PortIdentity> identify_ports_linux(const std::vector<PortInfo>& ports,
                                               const LinuxRoots& roots);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_NO_DEVICE_INSPECTION_LINUX_H_

// The Linux inspection behind port_inspection.h, with the roots of /sys, /proc, /run and udev's
// rules folder to read, so that a test can lay out a small system of its own. Device nodes, the
// process's credentials, its environment (XDG_SESSION_ID) and the group database are the real
// ones.
//
// Thread-safety: reads the system only; safe from any thread.
#ifndef FLASH_MIGRATION_CORE_PORT_INSPECTION_LINUX_H_
#define FLASH_MIGRATION_CORE_PORT_INSPECTION_LINUX_H_

#include <string>
#include <vector>

#include "discovery_facts.h"
#include "flash_migration.h"
#include "no_device.h"

namespace flash_migration {

struct LinuxRoots {
  std::string sys = "/sys";
  std::string proc = "/proc";
  // Where logind keeps its sessions (systemd/sessions/<id>), and where the program's .deb puts its
  // device rule.
  std::string run = "/run";
  std::string udev_rules = "/usr/lib/udev/rules.d";
};

// The program's device rule, which its .deb installs into udev's rules folder.
inline constexpr char DEVICE_RULE_FILE[] = "60-flash-migration.rules";

// inspect_ports() with /sys and /proc read below `roots`.
std::vector<NoDeviceCause> inspect_ports_linux(const std::vector<PortInfo>& ports,
                                               const LinuxRoots& roots);

// identify_ports() with /sys read below `roots`.
std::vector<PortIdentity> identify_ports_linux(const std::vector<PortInfo>& ports,
                                               const LinuxRoots& roots);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_PORT_INSPECTION_LINUX_H_

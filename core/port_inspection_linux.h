// The Linux inspection behind port_inspection.h, with the roots of /sys and /proc to read, so that
// a test can lay out a small system of its own. Device nodes, the process's credentials and the
// group database are the real ones.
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
};

// inspect_ports() with /sys and /proc read below `roots`.
std::vector<NoDeviceCause> inspect_ports_linux(const std::vector<PortInfo>& ports,
                                               const LinuxRoots& roots);

// identify_ports() with /sys read below `roots`.
std::vector<PortIdentity> identify_ports_linux(const std::vector<PortInfo>& ports,
                                               const LinuxRoots& roots);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_PORT_INSPECTION_LINUX_H_

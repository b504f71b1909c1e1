// The platform's look behind a failed discovery: the facts that tell why no device answered, as
// no_device.h names them, and what each listed port is (discovery_facts.h). It inspects device
// nodes, /sys and /proc on Linux, and SetupAPI's lists of present devices and of COM ports on
// Windows; it never opens a serial port. One source per platform; a platform
// without an inspection finds nothing.
//
// Thread-safety: reads the system only; safe from any thread.
#ifndef FLASH_MIGRATION_CORE_PORT_INSPECTION_H_
#define FLASH_MIGRATION_CORE_PORT_INSPECTION_H_

#include <optional>
#include <vector>

#include "discovery_facts.h"
#include "flash_migration.h"
#include "no_device.h"

namespace flash_migration {

// The causes found for `ports`, the listing of the failed discovery, in this order: ports whose
// name leads to a plain file and ports this user may not open, in the listing's order; ports held
// open by another process; bridges without a port. A listed port whose device node is gone is no
// cause, and neither is one whose name leads to anything else that is no character device.
std::vector<NoDeviceCause> inspect_ports(const std::vector<PortInfo>& ports);

// What each of `ports` is, one identity for each, in their order; nullopt on a platform without an
// inspection. Linux reads /sys, Windows SetupAPI's list of COM ports.
std::optional<std::vector<PortIdentity>> identify_ports(const std::vector<PortInfo>& ports);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_PORT_INSPECTION_H_

// The platform's serial-port enumerator, behind one function.
#ifndef FLASH_MIGRATION_CORE_SERIAL_PORTS_H_
#define FLASH_MIGRATION_CORE_SERIAL_PORTS_H_

#include <optional>
#include <vector>

#include "flash_migration.h"

namespace flash_migration {

// Every serial port in the enumerator's order, or nullopt when this platform has no enumerator.
// Throws std::runtime_error when the enumerator fails while it lists.
std::optional<std::vector<PortInfo>> enumerate_serial_ports();

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_SERIAL_PORTS_H_

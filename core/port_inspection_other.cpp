// No inspection on this platform: it finds no cause and tells no port apart.
#include "port_inspection.h"

namespace flash_migration {

std::vector<NoDeviceCause> inspect_ports(const std::vector<PortInfo>& /*ports*/) { return {}; }

std::optional<std::vector<PortIdentity>> identify_ports(const std::vector<PortInfo>& /*ports*/) {
  return std::nullopt;
}

}  // namespace flash_migration

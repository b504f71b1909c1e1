// No inspection on this platform: no cause is ever known, so no paragraph is added.
#include "port_inspection.h"

namespace flash_migration {

std::vector<NoDeviceCause> inspect_ports(const std::vector<PortInfo>& /*ports*/) { return {}; }

}  // namespace flash_migration

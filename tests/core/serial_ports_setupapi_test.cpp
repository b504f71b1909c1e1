// The SetupAPI port list against a Wine prefix in which register_com_port has registered a
// CP210x-like device, as a driver's installer would: the lister finds it by the COM-port interface
// and reports its PortName and friendly name, and the core's list and its bridge ordering take it
// from there.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "flash_migration.h"
#include "serial_ports.h"

namespace flash_migration::testing {
namespace {

TEST(SerialPortsSetupApi, ListsTheRegisteredBridge) {
  const std::optional<std::vector<PortInfo>> ports = enumerate_serial_ports();
  ASSERT_TRUE(ports.has_value());
  ASSERT_EQ(ports->size(), 1u);
  EXPECT_EQ((*ports)[0].device, "COM3");
  EXPECT_EQ((*ports)[0].description, "Silicon Labs CP210x USB to UART Bridge (COM3)");
}

TEST(SerialPortsSetupApi, TheCoreListsWhatTheEnumeratorGives) {
  const std::vector<PortInfo> ports = list_ports();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].device, "COM3");
}

}  // namespace
}  // namespace flash_migration::testing

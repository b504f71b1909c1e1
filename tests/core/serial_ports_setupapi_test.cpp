// The SetupAPI port list against a Wine prefix in which register_com_port has registered a
// CP210x-like device, as a driver's installer would: the lister finds it by the COM-port interface
// and reports its PortName and friendly name, and the core's list and its bridge ordering take it
// from there.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "com_port_registry.h"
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

// Windows' order is kept, not sorted: two more ports, registered (and so enumerated) in the order
// of their instance ids, with names that sort the other way. Neither looks like a bridge, so the
// core's own list keeps that order too, after the bridge.
TEST(SerialPortsSetupApi, KeepsTheEnumeratorsOrder) {
  const ComPort added[] = {
      {L"ROOT\\PORTS\\FLASH_MIGRATION_ORDER_1", L"COM7", L"Communications Port (COM7)",
       L"ACPI\\PNP0501"},
      {L"ROOT\\PORTS\\FLASH_MIGRATION_ORDER_2", L"COM4", L"Communications Port (COM4)",
       L"ACPI\\PNP0501"},
  };
  for (const ComPort& port : added) ASSERT_EQ(register_com_port(port), "");
  const std::optional<std::vector<PortInfo>> ports = enumerate_serial_ports();
  const std::vector<PortInfo> listed = list_ports();
  for (const ComPort& port : added) EXPECT_EQ(remove_com_port(port.instance_id), "");

  ASSERT_TRUE(ports.has_value());
  std::vector<std::string> devices;
  for (const PortInfo& p : *ports) devices.push_back(p.device);
  EXPECT_EQ(devices, (std::vector<std::string>{"COM3", "COM7", "COM4"}));
  std::vector<std::string> core_devices;
  for (const PortInfo& p : listed) core_devices.push_back(p.device);
  EXPECT_EQ(core_devices, (std::vector<std::string>{"COM3", "COM7", "COM4"}));
  // Gone again, for whatever runs next in this prefix.
  EXPECT_EQ(enumerate_serial_ports()->size(), 1u);
}

}  // namespace
}  // namespace flash_migration::testing

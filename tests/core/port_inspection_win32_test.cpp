// The SetupAPI queries behind the Windows inspection, against the Wine prefix: beside the working
// CP210x-like COM3 that register_com_port registered, a second CP210x registered the way Windows
// keeps one whose driver is missing (registered_device.h): a present USB device with the bridge's
// ids, no COM-port interface and problem code 28 (CM_PROB_FAILED_INSTALL); a USB device that failed
// to start; and COM ports of each kind, registered for a while.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "com_port_registry.h"
#include "port_inspection.h"
#include "registered_device.h"
#include "usb_bridges.h"
#include "usb_devices.h"

namespace flash_migration::testing {
namespace {

constexpr char kComPortInstanceId[] = "ROOT\\PORTS\\FLASH_MIGRATION_CP210X";

const UsbDevice* with_instance(const std::vector<UsbDevice>& devices, const std::string& id) {
  for (const UsbDevice& d : devices)
    if (d.instance_id == id) return &d;
  return nullptr;
}

TEST(UsbDevicesSetupApi, FindsTheBridgeWithoutADriverBesideTheWorkingOne) {
  const DriverlessBridge missing;
  ASSERT_TRUE(missing.ok()) << "registering the device failed, error " << missing.error();

  const std::vector<UsbDevice> devices = present_usb_devices();
  const UsbDevice* found = with_instance(devices, kBridgeWithoutDriverIdText);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, (UsbDevice{0x10C4, 0xEA60, 28, kBridgeWithoutDriverIdText}));
  // COM3 names the same bridge through its hardware id alone, and has no problem.
  const UsbDevice* com3 = with_instance(devices, kComPortInstanceId);
  ASSERT_NE(com3, nullptr);
  EXPECT_EQ(*com3, (UsbDevice{0x10C4, 0xEA60, 0, kComPortInstanceId}));

  EXPECT_EQ(inspect_ports({{"COM3", "Silicon Labs CP210x USB to UART Bridge (COM3)"}}),
            (std::vector<NoDeviceCause>{BridgeWithoutDriver{*known_bridge(0x10C4, 0xEA60), 28}}));
}

TEST(UsbDevicesSetupApi, AWorkingBridgeAloneIsNoCause) {
  EXPECT_NE(with_instance(present_usb_devices(), kComPortInstanceId), nullptr);
  EXPECT_EQ(inspect_ports({{"COM3", "Silicon Labs CP210x USB to UART Bridge (COM3)"}}),
            std::vector<NoDeviceCause>{});
}

// A USB device that failed to start before it gave its ids: Device Manager's unknown device with
// problem code 43, told by its description.
TEST(UsbDevicesSetupApi, FindsAUsbDeviceThatFailedToStart) {
  const FailedUsbDevice failed;
  ASSERT_TRUE(failed.ok()) << "registering the device failed, error " << failed.error();
  EXPECT_EQ(inspect_ports({{"COM3", "Silicon Labs CP210x USB to UART Bridge (COM3)"}}),
            (std::vector<NoDeviceCause>{UsbDeviceFailed{43, kFailedUsbDeviceDescription}}));
}

// What each COM port is, from the devices behind the ports: COM3 of the prefix (a CP210x by its
// hardware id), and for the length of the test a CP2102N on USB that reports its product string,
// a Bluetooth link, the board's own UART and a virtual port nothing tells of.
TEST(UsbDevicesSetupApi, TellsWhatEachComPortIs) {
  using Kind = PortIdentity::Kind;
  const ComPort added[] = {
      {L"USB\\VID_10C4&PID_EA60\\FLASH_MIGRATION_SILENT", L"COM5",
       L"Silicon Labs CP210x USB to UART Bridge (COM5)", L"USB\\VID_10C4&PID_EA60&REV_0100",
       L"Velmora Controller"},
      {L"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\FLASH_MIGRATION_BT",
       L"COM8", L"Standard Serial over Bluetooth link (COM8)",
       L"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000"},
      {L"ACPI\\PNP0501\\FLASH_MIGRATION_UART", L"COM1", L"Communications Port (COM1)",
       L"ACPI\\PNP0501"},
      {L"ROOT\\PORTS\\FLASH_MIGRATION_VIRTUAL", L"COM9", L"Virtual Serial Port (COM9)",
       L"ROOT\\VIRTUALPORT"},
  };
  for (const ComPort& port : added) ASSERT_EQ(register_com_port(port), "");
  const std::optional<std::vector<PortIdentity>> identities = identify_ports(
      {{"COM3", ""}, {"COM5", ""}, {"COM8", ""}, {"COM1", ""}, {"COM9", ""}, {"COM6", ""}});
  for (const ComPort& port : added) EXPECT_EQ(remove_com_port(port.instance_id), "");

  const struct {
    Kind kind;
    std::uint16_t vendor, product;
    const char* usb_product;
    bool exists;
  } expected[] = {
      {Kind::kUsb, 0x10C4, 0xEA60, "", true},
      {Kind::kUsb, 0x10C4, 0xEA60, "Velmora Controller", true},
      {Kind::kBluetooth, 0, 0, "", true},
      {Kind::kBuiltIn, 0, 0, "", true},
      {Kind::kUnknown, 0, 0, "", true},
      {Kind::kUnknown, 0, 0, "", false},
  };
  ASSERT_TRUE(identities.has_value());
  ASSERT_EQ(identities->size(), std::size(expected));
  for (std::size_t i = 0; i < identities->size(); ++i) {
    const PortIdentity& id = (*identities)[i];
    SCOPED_TRACE(id.device);
    EXPECT_EQ(id.kind, expected[i].kind);
    EXPECT_EQ(id.vendor, expected[i].vendor);
    EXPECT_EQ(id.product, expected[i].product);
    EXPECT_EQ(id.usb_product, expected[i].usb_product);
    EXPECT_EQ(id.exists, expected[i].exists);
    EXPECT_FALSE(id.holders_looked_for);
  }
}

}  // namespace
}  // namespace flash_migration::testing

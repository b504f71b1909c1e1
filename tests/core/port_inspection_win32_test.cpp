// The SetupAPI query behind the Windows inspection, against the Wine prefix: beside the working
// CP210x-like COM3 that register_com_port registered, a second CP210x registered the way Windows
// keeps one whose driver is missing (registered_device.h): a present USB device with the bridge's
// ids, no COM-port interface and problem code 28 (CM_PROB_FAILED_INSTALL).
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace flash_migration::testing

// What Windows tells about the USB devices that are present, through SetupAPI over all device
// classes, and which of them explain a missing COM port: a known bridge (usb_bridges.h) that
// Device Manager shows with a problem code has no working driver, and so no port. The decision
// is plain code built everywhere; the query has a Windows source (port_inspection_win32.cpp).
//
// A COM port that another program holds open is no fact here: SetupAPI does not tell, and
// nothing short of opening the port would.
//
// Thread-safety: plain functions; the query reads the system only.
#ifndef FLASH_MIGRATION_CORE_USB_DEVICES_H_
#define FLASH_MIGRATION_CORE_USB_DEVICES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "no_device.h"

namespace flash_migration {

struct UsbDevice {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  unsigned long problem = 0;  // Device Manager's problem code; 0: none
  std::string instance_id;    // such as USB\VID_10C4&PID_EA60\0001

  bool operator==(const UsbDevice&) const = default;
};

// The vendor and product id that a hardware or instance id such as "USB\VID_10C4&PID_EA60&REV_0100"
// or "FTDIBUS\COMPORT&VID_0403&PID_6001" names; false when it names none.
bool usb_ids_of(const std::string& id, std::uint16_t& vendor, std::uint16_t& product);

// One cause for each known bridge with a problem code, in the order given; a device that shows
// up more than once (a composite bridge and its functions) counts once per bridge and code.
std::vector<NoDeviceCause> causes_from_usb_devices(const std::vector<UsbDevice>& devices);

// Every present device, of any class, whose ids name a USB vendor and product. Windows only.
std::vector<UsbDevice> present_usb_devices();

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_USB_DEVICES_H_

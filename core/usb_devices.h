// What Windows tells about the USB devices and the COM ports that are present, through SetupAPI
// over all device classes, and what it means: a known bridge (usb_bridges.h) that Device Manager
// shows with a problem code has no working driver, and so no port; a COM port's ids tell what it
// is. The decisions are plain code built everywhere; the queries have a Windows source
// (port_inspection_win32.cpp).
//
// A COM port that another program holds open is no fact here: SetupAPI does not tell, and
// nothing short of opening the port would.
//
// Thread-safety: plain functions; the queries read the system only.
#ifndef FLASH_MIGRATION_CORE_USB_DEVICES_H_
#define FLASH_MIGRATION_CORE_USB_DEVICES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "discovery_facts.h"
#include "no_device.h"

namespace flash_migration {

struct UsbDevice {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  unsigned long problem = 0;     // Device Manager's problem code; 0: none
  std::string instance_id;       // such as USB\VID_10C4&PID_EA60\0001
  std::string description = {};  // what Device Manager calls it, read for one with a problem

  bool operator==(const UsbDevice&) const = default;
};

// A COM port as SetupAPI lists it, with the device behind it.
struct ComPortDevice {
  std::string port;         // such as COM3
  std::string instance_id;  // such as USB\VID_10C4&PID_EA60\0001, or ACPI\PNP0501\1
  std::vector<std::string> hardware_ids;
  std::string bus_description;  // the product string a USB device reported; may be empty

  bool operator==(const ComPortDevice&) const = default;
};

// The vendor and product id that a hardware or instance id such as "USB\VID_10C4&PID_EA60&REV_0100"
// or "FTDIBUS\COMPORT&VID_0403&PID_6001" names; false when it names none.
bool usb_ids_of(const std::string& id, std::uint16_t& vendor, std::uint16_t& product);

// One cause for each known bridge with a problem code, in the order given; a device that shows
// up more than once (a composite bridge and its functions) counts once per bridge and code. A USB
// device that failed to start before it gave its ids (problem code 43, vendor id 0000) is a cause
// too, once for each description.
std::vector<NoDeviceCause> causes_from_usb_devices(const std::vector<UsbDevice>& devices);

// What the port `device` is, from the present COM ports: USB when its instance or hardware ids
// name a vendor and product; Bluetooth when Bluetooth's enumerator made it (BTHENUM); built-in
// when the board's firmware or a card in the computer did (ACPI, PCI, a PNP0501 UART); otherwise
// nothing said. A port not among them any more no longer exists.
PortIdentity com_port_identity(const std::string& device,
                               const std::vector<ComPortDevice>& present);

// Every present device, of any class, whose ids name a USB vendor and product. Windows only.
std::vector<UsbDevice> present_usb_devices();

// Every present device, of any class, that names a COM port. Windows only.
std::vector<ComPortDevice> present_com_ports();

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_USB_DEVICES_H_

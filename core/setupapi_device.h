// What SetupAPI keeps of one device that the system reads in more than one place: the name of the
// COM port it offers (PortName in its device key), its instance id, its hardware ids, and its
// text properties, all as UTF-8. The port listing (serial_ports_setupapi.cpp) and the inspection
// behind a failed discovery (port_inspection_win32.cpp) both read them. Windows only.
//
// Thread-safety: reads the system only.
#ifndef FLASH_MIGRATION_CORE_SETUPAPI_DEVICE_H_
#define FLASH_MIGRATION_CORE_SETUPAPI_DEVICE_H_

#include <windows.h>  // first: the other Windows headers build on it

#include <devpropdef.h>
#include <setupapi.h>

#include <optional>
#include <string>
#include <vector>

namespace flash_migration {

// A registry text as UTF-8; nullopt when the value is not a text or not convertible. Registry
// texts need not end in a NUL, and may end in more than one.
std::optional<std::string> registry_text(const std::vector<BYTE>& bytes, DWORD type);

// The COM port's name (COM3), or nullopt when the device has none.
std::optional<std::string> device_port_name(HDEVINFO set, SP_DEVINFO_DATA& device);

// Such as USB\VID_10C4&PID_EA60\0001; nullopt when it cannot be read.
std::optional<std::string> device_instance_id(HDEVINFO set, SP_DEVINFO_DATA& device);

// Its hardware ids, most specific first; none when it has none.
std::vector<std::string> device_hardware_ids(HDEVINFO set, SP_DEVINFO_DATA& device);

// A text of the device's registry properties (SPDRP_FRIENDLYNAME, SPDRP_DEVICEDESC); empty when it
// has none.
std::string device_registry_text(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property);

// A text property of the device (DEVPKEY_Device_BusReportedDeviceDesc, say); empty when it has
// none.
std::string device_text_property(HDEVINFO set, SP_DEVINFO_DATA& device, const DEVPROPKEY& key);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_SETUPAPI_DEVICE_H_

// Making serial ports known to the Windows installation the tests run in, through SetupAPI, the way
// a driver's installer does: a device of the Ports class that offers the COM-port interface, with
// PortName in its device key and a friendly name; and taking one away again. Wine's SetupAPI lists
// no ports by itself.
//
// Thread-safety: plain functions over the system's device registry; one caller at a time.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_COM_PORT_REGISTRY_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_COM_PORT_REGISTRY_H_

#include <string>

namespace flash_migration::testing {

struct ComPort {
  std::wstring instance_id;    // such as L"ROOT\\PORTS\\FLASH_MIGRATION_CP210X"
  std::wstring port_name;      // such as L"COM3"
  std::wstring friendly_name;  // what Device Manager shows
  std::wstring hardware_id;    // such as L"USB\\VID_10C4&PID_EA60"
  // The product string a USB device reported (DEVPKEY_Device_BusReportedDeviceDesc); none when
  // empty.
  std::wstring bus_reported_description = {};
};

// Registers `port`; a port of that instance id that is registered already is left as it is.
// Gives "" on success, otherwise the step that failed and the system's error.
std::string register_com_port(const ComPort& port);

// Takes the device of `instance_id` away again; gives "" on success, or what failed.
std::string remove_com_port(const std::wstring& instance_id);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_COM_PORT_REGISTRY_H_

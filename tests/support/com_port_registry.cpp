/*
 * Builds a device of the Ports class step by step in a SetupAPI device information set, or opens a
 * registered one by its instance id and removes it. The first step that fails ends the work and is
 * reported as text made from the thread's last error; an empty string means success. The set is
 * only a working list, so destroying it at the end leaves the registered device in place.
 */
#include <initguid.h>  // defines the GUIDs below here rather than only declaring them

#include <windows.h>  // first: the other Windows headers build on it

#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <string>

#include "com_port_registry.h"
#include "setupapi_set_property.h"

namespace flash_migration::testing {
namespace {

// Reads the thread's last error, so it has to be called straight after the step that failed,
// before another system call can change the code.
std::string failed(const char* step) {
  return std::string(step) + " failed (error " + std::to_string(GetLastError()) + ")";
}

// SetupAPI wants the size in bytes with the terminator counted: a text of 4 characters is passed
// as (4 + 1) * 2 = 10 bytes.
bool set_text_property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property,
                       const std::wstring& text) {
  return SetupDiSetDeviceRegistryPropertyW(set, &device, property,
                                           reinterpret_cast<const BYTE*>(text.c_str()),
                                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The device's properties, its PortName and its COM-port interface.
std::string describe_device(HDEVINFO set, SP_DEVINFO_DATA& device, const ComPort& port) {
  // The hardware id is a list of strings that ends with an empty one. The appended null closes the
  // single entry and the terminator that set_text_property() counts closes the list.
  if (!set_text_property(set, device, SPDRP_HARDWAREID, port.hardware_id + L'\0') ||
      !set_text_property(set, device, SPDRP_FRIENDLYNAME, port.friendly_name))
    return failed("SetupDiSetDeviceRegistryPropertyW");
  // Until this call the device exists only in the set; its registry key below can be created only
  // for a registered device.
  if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr))
    return failed("SetupDiRegisterDeviceInfo");
  const std::wstring& bus = port.bus_reported_description;
  if (!bus.empty() &&
      !SetupDiSetDevicePropertyW(set, &device, &DEVPKEY_Device_BusReportedDeviceDesc,
                                 DEVPROP_TYPE_STRING, reinterpret_cast<const BYTE*>(bus.c_str()),
                                 static_cast<DWORD>((bus.size() + 1) * sizeof(wchar_t)), 0))
    return failed("SetupDiSetDevicePropertyW BusReportedDeviceDesc");
  const HKEY key =
      SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
  if (key == INVALID_HANDLE_VALUE) return failed("SetupDiCreateDevRegKeyW");
  const LONG rc = RegSetValueExW(key, L"PortName", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(port.port_name.c_str()),
                                 static_cast<DWORD>((port.port_name.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    // The registry functions return their error instead of setting the last error, which is where
    // failed() looks for it.
    SetLastError(static_cast<DWORD>(rc));
    return failed("RegSetValueExW PortName");
  }
  SP_DEVICE_INTERFACE_DATA interface_data{};
  interface_data.cbSize = sizeof(interface_data);
  if (!SetupDiCreateDeviceInterfaceW(set, &device, &GUID_DEVINTERFACE_COMPORT, nullptr, 0,
                                     &interface_data))
    return failed("SetupDiCreateDeviceInterfaceW");
  return "";
}

}  // namespace

std::string register_com_port(const ComPort& port) {
  const HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (set == INVALID_HANDLE_VALUE) return failed("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device{};
  // SetupAPI checks this size to recognise the structure and refuses the call when it is not set.
  device.cbSize = sizeof(device);
  std::string result;
  // An instance id that exists already takes neither branch: the result stays empty, and the
  // device keeps its old properties even where `port` has others.
  if (SetupDiCreateDeviceInfoW(set, port.instance_id.c_str(), &GUID_DEVCLASS_PORTS,
                               port.friendly_name.c_str(), nullptr, 0, &device)) {
    result = describe_device(set, device, port);
  } else if (GetLastError() != ERROR_DEVINST_ALREADY_EXISTS) {
    result = failed("SetupDiCreateDeviceInfoW");
  }
  // The error is already text in `result` by now, so this cleanup cannot change what is reported.
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

std::string remove_com_port(const std::wstring& instance_id) {
  const HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (set == INVALID_HANDLE_VALUE) return failed("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  std::string result;
  // Unlike registering twice, removing an id that is not registered is reported as a failure.
  if (!SetupDiOpenDeviceInfoW(set, instance_id.c_str(), nullptr, 0, &device))
    result = failed("SetupDiOpenDeviceInfoW");
  else if (!SetupDiRemoveDevice(set, &device))
    result = failed("SetupDiRemoveDevice");
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

}  // namespace flash_migration::testing

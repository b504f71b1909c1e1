// Windows shows a bridge without a working driver as a present USB device of no port class, with
// a problem code: 28 when no driver was installed. SetupAPI lists it over all classes, and the
// problem code is a device property (DEVPKEY_Device_ProblemCode), read without touching the
// device. A COM port is a present device with a PortName in its device key, whatever its class;
// a USB one reports its product string as DEVPKEY_Device_BusReportedDeviceDesc.
#include <initguid.h>  // defines the property keys below here rather than only declaring them

#include <windows.h>  // first: the other Windows headers build on it

#include <devpkey.h>
#include <setupapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "port_inspection.h"
#include "setupapi_device.h"
#include "usb_devices.h"
#include "win32_text.h"

namespace flash_migration {
namespace {

class PresentDevices {
 public:
  PresentDevices()
      : set_(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT)) {}
  ~PresentDevices() {
    if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
  }
  PresentDevices(const PresentDevices&) = delete;
  PresentDevices& operator=(const PresentDevices&) = delete;
  HDEVINFO get() const { return set_; }

 private:
  HDEVINFO set_;
};

unsigned long problem_code(HDEVINFO set, SP_DEVINFO_DATA& device) {
  DEVPROPTYPE type = 0;
  ULONG code = 0;
  if (!SetupDiGetDevicePropertyW(set, &device, &DEVPKEY_Device_ProblemCode, &type,
                                 reinterpret_cast<BYTE*>(&code), sizeof(code), nullptr, 0) ||
      type != DEVPROP_TYPE_UINT32)
    return 0;
  return code;
}

}  // namespace

std::vector<UsbDevice> present_usb_devices() {
  const PresentDevices set;
  std::vector<UsbDevice> devices;
  if (set.get() == INVALID_HANDLE_VALUE) return devices;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiEnumDeviceInfo(set.get(), i, &device)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      continue;
    }
    UsbDevice found;
    found.instance_id = device_instance_id(set.get(), device).value_or(std::string());
    bool named = usb_ids_of(found.instance_id, found.vendor, found.product);
    for (const std::string& id : device_hardware_ids(set.get(), device))
      named = named || usb_ids_of(id, found.vendor, found.product);
    if (!named) continue;
    found.problem = problem_code(set.get(), device);
    if (found.problem != 0)
      found.description = device_registry_text(set.get(), device, SPDRP_DEVICEDESC);
    devices.push_back(std::move(found));
  }
  return devices;
}

std::vector<ComPortDevice> present_com_ports() {
  const PresentDevices set;
  std::vector<ComPortDevice> ports;
  if (set.get() == INVALID_HANDLE_VALUE) return ports;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiEnumDeviceInfo(set.get(), i, &device)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      continue;
    }
    std::optional<std::string> name = device_port_name(set.get(), device);
    if (!name || name->empty()) continue;
    ports.push_back(
        {std::move(*name), device_instance_id(set.get(), device).value_or(""),
         device_hardware_ids(set.get(), device),
         device_text_property(set.get(), device, DEVPKEY_Device_BusReportedDeviceDesc)});
  }
  return ports;
}

std::vector<NoDeviceCause> inspect_ports(const std::vector<PortInfo>& /*ports*/) {
  return causes_from_usb_devices(present_usb_devices());
}

std::optional<std::vector<PortIdentity>> identify_ports(const std::vector<PortInfo>& ports) {
  const std::vector<ComPortDevice> present = present_com_ports();
  std::vector<PortIdentity> identities;
  for (const PortInfo& port : ports) identities.push_back(com_port_identity(port.device, present));
  return identities;
}

}  // namespace flash_migration

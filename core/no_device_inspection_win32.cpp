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

#include "no_device_inspection.h"
#include "no_device_usb_devices.h"
#include "setupapi_device.h"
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

// Calls `visit` with each device present now, of any class.
template <typename Visit>
void for_each_present_device(Visit visit) {
  const PresentDevices set;
  if (set.get() == INVALID_HANDLE_VALUE) return;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiEnumDeviceInfo(set.get(), i, &device)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) return;
      continue;
    }
    visit(set.get(), device);
  }
}

}  // namespace

std::vector<UsbDevice> present_usb_devices() {
  std::vector<UsbDevice> devices;
  for_each_present_device([&](HDEVINFO set, SP_DEVINFO_DATA& device) {
    UsbDevice found;
    found.instance_id = device_instance_id(set, device).value_or(std::string());
    bool named = usb_ids_of(found.instance_id, found.vendor, found.product);
    for (const std::string& id : device_hardware_ids(set, device))
      named = named || usb_ids_of(id, found.vendor, found.product);
    if (!named) return;
    found.problem = problem_code(set, device);
    if (found.problem != 0) found.description = device_registry_text(set, device, SPDRP_DEVICEDESC);
    devices.push_back(std::move(found));
  });
  return devices;
}

std::vector<ComPortDevice> present_com_ports() {
  std::vector<ComPortDevice> ports;
  for_each_present_device([&](HDEVINFO set, SP_DEVINFO_DATA& device) {
    std::optional<std::string> name = device_port_name(set, device);
    if (!name || name->empty()) return;
    ports.push_back({std::move(*name), device_instance_id(set, device).value_or(""),
                     device_hardware_ids(set, device),
                     device_text_property(set, device, DEVPKEY_Device_BusReportedDeviceDesc)});
  });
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

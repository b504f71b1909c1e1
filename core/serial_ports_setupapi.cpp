// Windows lists serial ports through SetupAPI: every present device that offers the COM-port
// interface, as Device Manager shows them. The name to open (COM3) is the PortName value in the
// device's own registry key; the description is the device's friendly name
// ("Silicon Labs CP210x USB to UART Bridge (COM3)").
#include <initguid.h>  // defines GUID_DEVINTERFACE_COMPORT here rather than only declaring it

#include <windows.h>  // first: the other Windows headers build on it

#include <setupapi.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial_ports.h"
#include "setupapi_device.h"
#include "win32_text.h"

namespace flash_migration {
namespace {

[[noreturn]] void listing_failed(DWORD code) {
  throw std::runtime_error("listing the serial ports failed: " + win32_error_text(code));
}

class DeviceSet {
 public:
  DeviceSet()
      : set_(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_COMPORT, nullptr, nullptr,
                                  DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
    if (set_ == INVALID_HANDLE_VALUE) listing_failed(GetLastError());
  }
  ~DeviceSet() { SetupDiDestroyDeviceInfoList(set_); }
  DeviceSet(const DeviceSet&) = delete;
  DeviceSet& operator=(const DeviceSet&) = delete;
  HDEVINFO get() const { return set_; }

 private:
  HDEVINFO set_;
};

}  // namespace

std::optional<std::vector<PortInfo>> enumerate_serial_ports() {
  const DeviceSet set;
  std::vector<PortInfo> ports;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiEnumDeviceInfo(set.get(), i, &device)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_ITEMS) break;
      listing_failed(code);
    }
    // A port without a name cannot be opened, so it is not listed.
    std::optional<std::string> name = device_port_name(set.get(), device);
    if (!name || name->empty()) continue;
    ports.push_back(
        {std::move(*name), device_registry_text(set.get(), device, SPDRP_FRIENDLYNAME)});
  }
  return ports;
}

}  // namespace flash_migration

// Windows shows a bridge without a working driver as a present USB device of no port class, with
// a problem code: 28 when no driver was installed. SetupAPI lists it over all classes, and the
// problem code is a device property (DEVPKEY_Device_ProblemCode), read without touching the
// device.
#include <initguid.h>  // defines the property keys below here rather than only declaring them

#include <windows.h>  // first: the other Windows headers build on it

#include <devpkey.h>
#include <setupapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "port_inspection.h"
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

std::optional<std::string> instance_id(HDEVINFO set, SP_DEVINFO_DATA& device) {
  std::vector<wchar_t> id(256);
  DWORD size = 0;
  if (!SetupDiGetDeviceInstanceIdW(set, &device, id.data(), static_cast<DWORD>(id.size()), &size)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    id.resize(size);
    if (!SetupDiGetDeviceInstanceIdW(set, &device, id.data(), static_cast<DWORD>(id.size()),
                                     nullptr))
      return std::nullopt;
  }
  return wide_to_utf8(std::wstring_view(id.data()));
}

// The device's hardware ids, a list of texts each ended by a NUL, the list by another.
std::vector<std::string> hardware_ids(HDEVINFO set, SP_DEVINFO_DATA& device) {
  std::vector<BYTE> bytes(512);
  DWORD type = 0;
  DWORD size = 0;
  while (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, bytes.data(),
                                            static_cast<DWORD>(bytes.size()), &size)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    bytes.resize(size);
  }
  if (type != REG_MULTI_SZ) return {};
  std::vector<std::string> ids;
  const auto* text = reinterpret_cast<const wchar_t*>(bytes.data());
  const std::size_t count = size / sizeof(wchar_t);
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] != L'\0') continue;
    if (i > start) {
      if (auto id = wide_to_utf8(std::wstring_view(text + start, i - start)))
        ids.push_back(std::move(*id));
    }
    start = i + 1;
  }
  return ids;
}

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
    found.instance_id = instance_id(set.get(), device).value_or(std::string());
    bool named = usb_ids_of(found.instance_id, found.vendor, found.product);
    for (const std::string& id : hardware_ids(set.get(), device))
      named = named || usb_ids_of(id, found.vendor, found.product);
    if (!named) continue;
    found.problem = problem_code(set.get(), device);
    devices.push_back(std::move(found));
  }
  return devices;
}

std::vector<NoDeviceCause> inspect_ports(const std::vector<PortInfo>& /*ports*/) {
  return causes_from_usb_devices(present_usb_devices());
}

}  // namespace flash_migration

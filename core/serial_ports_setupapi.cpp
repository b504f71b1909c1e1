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

// A registry text as UTF-8; nullopt when the value is missing, not a text, or not convertible.
// Registry texts need not end in a NUL, and may end in more than one.
std::optional<std::string> registry_text(const std::vector<BYTE>& bytes, DWORD type) {
  if (type != REG_SZ) return std::nullopt;
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return wide_to_utf8(text);
}

std::optional<std::string> port_name(HDEVINFO set, SP_DEVINFO_DATA& device) {
  const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<BYTE> bytes(64);
  DWORD type = 0;
  LONG rc;
  for (;;) {
    DWORD size = static_cast<DWORD>(bytes.size());
    rc = RegQueryValueExW(key, L"PortName", nullptr, &type, bytes.data(), &size);
    if (rc != ERROR_MORE_DATA) {
      bytes.resize(rc == ERROR_SUCCESS ? size : 0);
      break;
    }
    bytes.resize(size);
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return registry_text(bytes, type);
}

std::string friendly_name(HDEVINFO set, SP_DEVINFO_DATA& device) {
  std::vector<BYTE> bytes(256);
  DWORD type = 0;
  for (;;) {
    DWORD size = 0;
    if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, &type, bytes.data(),
                                          static_cast<DWORD>(bytes.size()), &size)) {
      bytes.resize(size);
      break;
    }
    // A device without a friendly name has no description.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::string();
    bytes.resize(size);
  }
  return registry_text(bytes, type).value_or(std::string());
}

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
    std::optional<std::string> name = port_name(set.get(), device);
    if (!name || name->empty()) continue;
    ports.push_back({std::move(*name), friendly_name(set.get(), device)});
  }
  return ports;
}

}  // namespace flash_migration

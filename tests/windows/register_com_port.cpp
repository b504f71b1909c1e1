// Registers a CP210x-like serial port, COM3, in the Windows installation it runs in, through
// SetupAPI, the way a driver's installer makes a device known: a device of the Ports class that
// offers the COM-port interface, with PortName in its device key and a friendly name. Wine's
// SetupAPI lists no ports by itself, so the Windows tests run this once in their own Wine prefix.
// Running it again changes nothing. Exits 0 when the port is registered, 1 with a line otherwise.
#include <initguid.h>  // defines the GUIDs below here rather than only declaring them

#include <windows.h>  // first: the other Windows headers build on it

#include <devguid.h>
#include <setupapi.h>

#include <cstdio>
#include <string>

namespace {

constexpr wchar_t kInstanceId[] = L"ROOT\\PORTS\\FLASH_MIGRATION_CP210X";
constexpr wchar_t kPortName[] = L"COM3";
constexpr wchar_t kFriendlyName[] = L"Silicon Labs CP210x USB to UART Bridge (COM3)";

int fail(const char* step) {
  std::fprintf(stderr, "register_com_port: %s failed (error %lu)\n", step, GetLastError());
  return 1;
}

bool set_text_property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property,
                       const std::wstring& text) {
  return SetupDiSetDeviceRegistryPropertyW(set, &device, property,
                                           reinterpret_cast<const BYTE*>(text.c_str()),
                                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

int main() {
  const HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (set == INVALID_HANDLE_VALUE) return fail("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  if (!SetupDiCreateDeviceInfoW(set, kInstanceId, &GUID_DEVCLASS_PORTS, kFriendlyName, nullptr, 0,
                                &device)) {
    const bool registered = GetLastError() == ERROR_DEVINST_ALREADY_EXISTS;
    SetupDiDestroyDeviceInfoList(set);
    if (registered) return 0;
    return fail("SetupDiCreateDeviceInfoW");
  }
  int status = 0;
  if (!set_text_property(set, device, SPDRP_HARDWAREID,
                         std::wstring(L"USB\\VID_10C4&PID_EA60") + L'\0') ||
      !set_text_property(set, device, SPDRP_FRIENDLYNAME, kFriendlyName)) {
    status = fail("SetupDiSetDeviceRegistryPropertyW");
  } else if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) {
    status = fail("SetupDiRegisterDeviceInfo");
  } else {
    const HKEY key =
        SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE) {
      status = fail("SetupDiCreateDevRegKeyW");
    } else {
      const LONG rc = RegSetValueExW(key, L"PortName", 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(kPortName), sizeof(kPortName));
      RegCloseKey(key);
      if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        status = fail("RegSetValueExW PortName");
      }
    }
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof(interface_data);
    if (status == 0 && !SetupDiCreateDeviceInterfaceW(set, &device, &GUID_DEVINTERFACE_COMPORT,
                                                      nullptr, 0, &interface_data)) {
      status = fail("SetupDiCreateDeviceInterfaceW");
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return status;
}

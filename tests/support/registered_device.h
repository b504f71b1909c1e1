// A device registered in the Windows installation the test runs in (the suite's own Wine prefix)
// for the length of a test, the way Windows keeps a USB device that has no working driver or
// failed to start: its instance id, its hardware ids, its problem code and maybe its description,
// and no COM-port interface. Windows sets the
// problem code itself; in the prefix the device's property is set, which Wine keeps and reports
// like any other. Removed again when the object goes away.
//
// A test that holds one changes what every console run in the prefix says after a failed
// discovery: such tests share the CTest resource lock wine_usb_devices.
//
// Thread-safety: one object per test.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_REGISTERED_DEVICE_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_REGISTERED_DEVICE_H_

#include <windows.h>  // first: the other Windows headers build on it

#include <setupapi.h>

#include <string>

namespace flash_migration::testing {

// The CP210x without a driver that the tests register: its instance id, problem code 28.
inline constexpr wchar_t kBridgeWithoutDriverId[] =
    L"USB\\VID_10C4&PID_EA60\\FLASH_MIGRATION_NO_DRIVER";
inline constexpr char kBridgeWithoutDriverIdText[] =
    "USB\\VID_10C4&PID_EA60\\FLASH_MIGRATION_NO_DRIVER";

class RegisteredDevice {
 public:
  // `hardware_ids`: the list of ids, each ended by a NUL, the list by another. `description`:
  // what Device Manager calls it, when not empty.
  RegisteredDevice(const wchar_t* instance_id, const std::wstring& hardware_ids, ULONG problem,
                   const std::wstring& description = L"");
  ~RegisteredDevice();
  RegisteredDevice(const RegisteredDevice&) = delete;
  RegisteredDevice& operator=(const RegisteredDevice&) = delete;

  bool ok() const { return ok_; }
  DWORD error() const { return error_; }

 private:
  HDEVINFO set_;
  SP_DEVINFO_DATA device_{};
  bool ok_ = false;
  DWORD error_ = 0;
};

// The CP210x without a driver, registered: as when the bridge is plugged in before its driver is
// installed.
class DriverlessBridge : public RegisteredDevice {
 public:
  DriverlessBridge()
      : RegisteredDevice(kBridgeWithoutDriverId,
                         std::wstring(L"USB\\VID_10C4&PID_EA60&REV_0100") + L'\0' +
                             L"USB\\VID_10C4&PID_EA60" + L'\0' + L'\0',
                         28) {}
};

// A USB device that failed before it gave its ids, as Windows keeps one after a damaged cable:
// vendor 0000, problem code 43 (CM_PROB_FAILED_POST_START), "Unknown USB Device (Device
// Descriptor Request Failed)".
inline constexpr char kFailedUsbDeviceDescription[] =
    "Unknown USB Device (Device Descriptor Request Failed)";
class FailedUsbDevice : public RegisteredDevice {
 public:
  FailedUsbDevice()
      : RegisteredDevice(L"USB\\VID_0000&PID_0002\\FLASH_MIGRATION_FAILED",
                         std::wstring(L"USB\\DEVICE_DESCRIPTOR_FAILURE") + L'\0' + L'\0', 43,
                         L"Unknown USB Device (Device Descriptor Request Failed)") {}
};

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_REGISTERED_DEVICE_H_

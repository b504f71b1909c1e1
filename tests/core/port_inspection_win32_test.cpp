// The SetupAPI query behind the Windows inspection, against the Wine prefix: beside the working
// CP210x-like COM3 that register_com_port registered, this test registers a second CP210x the way
// Windows keeps one whose driver is missing: a present USB device with the bridge's ids, no
// COM-port interface and problem code 28 (CM_PROB_FAILED_INSTALL), and removes it again at the
// end. Windows sets the problem code itself; in the prefix the test sets the property, which Wine
// keeps and reports like any other.
#include <initguid.h>  // defines the property keys and GUIDs below here

#include <windows.h>  // first: the other Windows headers build on it

#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port_inspection.h"
#include "usb_bridges.h"
#include "usb_devices.h"

// In setupapi.dll and mingw-w64's import library since Windows Vista, but not in its header.
extern "C" WINSETUPAPI BOOL WINAPI SetupDiSetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA device,
                                                             const DEVPROPKEY* key,
                                                             DEVPROPTYPE type, const BYTE* buffer,
                                                             DWORD size, DWORD flags);

namespace flash_migration {
namespace {

constexpr wchar_t kInstanceId[] = L"USB\\VID_10C4&PID_EA60\\FLASH_MIGRATION_NO_DRIVER";
constexpr char kInstanceIdText[] = "USB\\VID_10C4&PID_EA60\\FLASH_MIGRATION_NO_DRIVER";
constexpr char kComPortInstanceId[] = "ROOT\\PORTS\\FLASH_MIGRATION_CP210X";

// A device registered for the length of a test; removed when it goes away.
class RegisteredDevice {
 public:
  RegisteredDevice(const wchar_t* instance_id, const std::wstring& hardware_ids, ULONG problem)
      : set_(SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_USB, nullptr)) {
    device_.cbSize = sizeof(device_);
    ok_ =
        set_ != INVALID_HANDLE_VALUE &&
        SetupDiCreateDeviceInfoW(set_, instance_id, &GUID_DEVCLASS_USB, nullptr, nullptr, 0,
                                 &device_) &&
        SetupDiSetDeviceRegistryPropertyW(
            set_, &device_, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(hardware_ids.data()),
            static_cast<DWORD>(hardware_ids.size() * sizeof(wchar_t))) &&
        SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr) &&
        SetupDiSetDevicePropertyW(set_, &device_, &DEVPKEY_Device_ProblemCode, DEVPROP_TYPE_UINT32,
                                  reinterpret_cast<const BYTE*>(&problem), sizeof(problem), 0);
    if (!ok_) error_ = GetLastError();
  }
  ~RegisteredDevice() {
    if (set_ == INVALID_HANDLE_VALUE) return;
    SetupDiRemoveDevice(set_, &device_);
    SetupDiDestroyDeviceInfoList(set_);
  }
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

const UsbDevice* with_instance(const std::vector<UsbDevice>& devices, const std::string& id) {
  for (const UsbDevice& d : devices)
    if (d.instance_id == id) return &d;
  return nullptr;
}

TEST(UsbDevicesSetupApi, FindsTheBridgeWithoutADriverBesideTheWorkingOne) {
  const RegisteredDevice missing(kInstanceId,
                                 std::wstring(L"USB\\VID_10C4&PID_EA60&REV_0100") + L'\0' +
                                     L"USB\\VID_10C4&PID_EA60" + L'\0' + L'\0',
                                 28);
  ASSERT_TRUE(missing.ok()) << "registering the device failed, error " << missing.error();

  const std::vector<UsbDevice> devices = present_usb_devices();
  const UsbDevice* found = with_instance(devices, kInstanceIdText);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, (UsbDevice{0x10C4, 0xEA60, 28, kInstanceIdText}));
  // COM3 names the same bridge through its hardware id alone, and has no problem.
  const UsbDevice* com3 = with_instance(devices, kComPortInstanceId);
  ASSERT_NE(com3, nullptr);
  EXPECT_EQ(*com3, (UsbDevice{0x10C4, 0xEA60, 0, kComPortInstanceId}));

  EXPECT_EQ(inspect_ports({{"COM3", "Silicon Labs CP210x USB to UART Bridge (COM3)"}}),
            (std::vector<NoDeviceCause>{BridgeWithoutDriver{*known_bridge(0x10C4, 0xEA60), 28}}));
}

TEST(UsbDevicesSetupApi, AWorkingBridgeAloneIsNoCause) {
  EXPECT_NE(with_instance(present_usb_devices(), kComPortInstanceId), nullptr);
  EXPECT_EQ(inspect_ports({{"COM3", "Silicon Labs CP210x USB to UART Bridge (COM3)"}}),
            std::vector<NoDeviceCause>{});
}

}  // namespace
}  // namespace flash_migration

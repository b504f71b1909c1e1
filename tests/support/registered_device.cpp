/*
 * Registers a USB device through SetupAPI in the constructor and removes it in the destructor; a
 * failed step shows in ok() and error(), not as an exception, so a test must check ok() itself.
 */
#include <initguid.h>  // defines the property keys and GUIDs below here

#include "registered_device.h"

#include <devguid.h>
#include <devpkey.h>

#include "setupapi_set_property.h"

namespace flash_migration::testing {

RegisteredDevice::RegisteredDevice(const wchar_t* instance_id, const std::wstring& hardware_ids,
                                   ULONG problem, const std::wstring& description)
    : set_(SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_USB, nullptr)) {
  device_.cbSize = sizeof(device_);
  // Stops at the first step that fails. The hardware ids carry their own closing NULs, so size()
  // covers the list; the description's NUL is added, so "AB" is passed as 6 bytes.
  ok_ = set_ != INVALID_HANDLE_VALUE &&
        SetupDiCreateDeviceInfoW(set_, instance_id, &GUID_DEVCLASS_USB, nullptr, nullptr, 0,
                                 &device_) &&
        SetupDiSetDeviceRegistryPropertyW(
            set_, &device_, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(hardware_ids.data()),
            static_cast<DWORD>(hardware_ids.size() * sizeof(wchar_t))) &&
        SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr) &&
        SetupDiSetDevicePropertyW(set_, &device_, &DEVPKEY_Device_ProblemCode, DEVPROP_TYPE_UINT32,
                                  reinterpret_cast<const BYTE*>(&problem), sizeof(problem), 0) &&
        (description.empty() ||
         SetupDiSetDeviceRegistryPropertyW(
             set_, &device_, SPDRP_DEVICEDESC, reinterpret_cast<const BYTE*>(description.c_str()),
             static_cast<DWORD>((description.size() + 1) * sizeof(wchar_t))));
  // Read before any other call can replace the failing step's code.
  if (!ok_) error_ = GetLastError();
}

RegisteredDevice::~RegisteredDevice() {
  if (set_ == INVALID_HANDLE_VALUE) return;
  SetupDiRemoveDevice(set_, &device_);
  SetupDiDestroyDeviceInfoList(set_);
}

}  // namespace flash_migration::testing

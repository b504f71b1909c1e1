/*
 * Reads one device's texts through SetupAPI and the registry and gives them out as UTF-8. Each
 * reader tries a buffer of fixed size first and, when the system calls it too small, grows it to
 * the size reported and asks again. The two that read a single registry value finish in
 * registry_text(), which checks the type and trims the end. A failed read comes back as nullopt or
 * an empty result, and no state is kept between calls.
 */
#include "setupapi_device.h"

#include <string>
#include <vector>

#include "win32_text.h"

namespace flash_migration {

std::optional<std::string> registry_text(const std::vector<BYTE>& bytes, DWORD type) {
  if (type != REG_SZ) return std::nullopt;
  // The length comes from the byte count, since the text need not end in a NUL; an odd last byte
  // is dropped by the division.
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return wide_to_utf8(text);
}

std::optional<std::string> device_port_name(HDEVINFO set, SP_DEVINFO_DATA& device) {
  const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  // SetupAPI reports failure here as INVALID_HANDLE_VALUE, not as a null key.
  if (key == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<BYTE> bytes(64);
  DWORD type = 0;
  LONG rc;
  for (;;) {
    // Set anew on each pass, because the call overwrites it with the size it stored or needs.
    DWORD size = static_cast<DWORD>(bytes.size());
    rc = RegQueryValueExW(key, L"PortName", nullptr, &type, bytes.data(), &size);
    if (rc != ERROR_MORE_DATA) {
      bytes.resize(rc == ERROR_SUCCESS ? size : 0);
      break;
    }
    bytes.resize(size);
  }
  // Every outcome of the loop passes here, so the key is closed before either return.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return registry_text(bytes, type);
}

std::optional<std::string> device_instance_id(HDEVINFO set, SP_DEVINFO_DATA& device) {
  std::vector<wchar_t> id(256);
  DWORD size = 0;
  if (!SetupDiGetDeviceInstanceIdW(set, &device, id.data(), static_cast<DWORD>(id.size()), &size)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    id.resize(size);
    if (!SetupDiGetDeviceInstanceIdW(set, &device, id.data(), static_cast<DWORD>(id.size()),
                                     nullptr))
      return std::nullopt;
  }
  // The view ends at the first NUL, so the unused rest of the buffer stays out.
  return wide_to_utf8(std::wstring_view(id.data()));
}

// SPDRP_HARDWAREID is a list of texts, each ended by a NUL, the list by another.
std::vector<std::string> device_hardware_ids(HDEVINFO set, SP_DEVINFO_DATA& device) {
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
  // Counts only what the call stored, in characters; the buffer may be longer.
  const std::size_t count = size / sizeof(wchar_t);
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] != L'\0') continue;
    // For AB, NUL, C, NUL, NUL, the ids are taken at i = 2 and i = 4; at i = 5 start is 5 too, so
    // the list's own NUL adds no empty id.
    if (i > start) {
      if (auto id = wide_to_utf8(std::wstring_view(text + start, i - start)))
        ids.push_back(std::move(*id));
    }
    start = i + 1;
  }
  return ids;
}

std::string device_registry_text(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  std::vector<BYTE> bytes(256);
  DWORD type = 0;
  for (;;) {
    DWORD size = 0;
    if (SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, bytes.data(),
                                          static_cast<DWORD>(bytes.size()), &size)) {
      // registry_text() takes its length from the vector, so the unused tail must go first.
      bytes.resize(size);
      break;
    }
    // A device without the property has none.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::string();
    bytes.resize(size);
  }
  return registry_text(bytes, type).value_or(std::string());
}

std::string device_text_property(HDEVINFO set, SP_DEVINFO_DATA& device, const DEVPROPKEY& key) {
  std::vector<BYTE> bytes(256);
  DEVPROPTYPE type = 0;
  DWORD size = 0;
  while (!SetupDiGetDevicePropertyW(set, &device, &key, &type, bytes.data(),
                                    static_cast<DWORD>(bytes.size()), &size, 0)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::string();
    bytes.resize(size);
  }
  if (type != DEVPROP_TYPE_STRING) return std::string();
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return wide_to_utf8(text).value_or(std::string());
}

}  // namespace flash_migration

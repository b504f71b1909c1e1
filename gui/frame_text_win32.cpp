// The module of an address from Windows' own list of what the process has loaded; its image base,
// the address the linker laid it out for, from its file, since the loader may write the address it
// chose into the headers it maps.
#include <windows.h>  // first: the other Windows headers build on it

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "frame_text.h"
#include "win32_text.h"

namespace flash_migration::gui {
namespace {

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::uint64_t little_endian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// The ImageBase of the PE file at `path`, as its optional header says.
std::optional<std::uint64_t> image_base(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  unsigned char head[4096];
  DWORD got = 0;
  const bool read = ReadFile(file, head, sizeof head, &got, nullptr);
  CloseHandle(file);
  if (!read || got < 0x40 || head[0] != 'M' || head[1] != 'Z') return std::nullopt;
  const std::uint64_t optional = little_endian(head + 0x3c, 4) + 4 + 20;
  if (optional < 24 || optional + 32 > got ||
      std::string_view(reinterpret_cast<const char*>(head + optional - 24), 4) !=
          std::string_view("PE\0\0", 4)) {
    return std::nullopt;
  }
  switch (little_endian(head + optional, 2)) {
    case 0x20b:  // PE32+
      return little_endian(head + optional + 24, 8);
    case 0x10b:  // PE32
      return little_endian(head + optional + 28, 4);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string frame_text(const boost::stacktrace::frame& frame) {
  const auto address = reinterpret_cast<std::uintptr_t>(frame.address());
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(frame.address()), &module)) {
    return boost::stacktrace::to_string(frame);
  }
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length < path.size() ? length : 0);
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::string name =
      wide_to_utf8(slash == std::wstring::npos ? path : path.substr(slash + 1)).value_or("?");
  const std::uint64_t offset = address - reinterpret_cast<std::uintptr_t>(module);
  std::string text = name + "+" + hex(offset);
  if (const std::optional<std::uint64_t> base = image_base(path)) {
    text += " (" + hex(*base + offset) + ")";
  }
  // The debugger engine names what a PDB or an export table tells it.
  const std::string function = frame.name();
  if (!function.empty()) text += " " + function;
  return text;
}

}  // namespace flash_migration::gui

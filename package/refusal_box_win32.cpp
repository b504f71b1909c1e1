#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "refusal_box.h"
#include "win32_text.h"

namespace flash_migration {

void show_refusal_box(const std::string& title, const std::string& text) {
  // The tests run the desktop program on Qt's offscreen platform, where nobody could close a box.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0' && std::string_view(platform) != "windows") return;
  const std::optional<std::wstring> wide_title = utf8_to_wide(title);
  const std::optional<std::wstring> wide_text = utf8_to_wide(text);
  // Loaded only for a box: user32.dll at every start would cost each start tens of milliseconds.
  // From the system's folder alone, never from the folder the package was started from.
  const HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  const auto message_box =
      user32 == nullptr ? nullptr
                        : reinterpret_cast<MessageBoxFunction>(
                              reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
  if (message_box == nullptr) return;  // the line on standard error says it all the same
  message_box(nullptr, wide_text.value_or(L"The package cannot start.").c_str(),
              wide_title.value_or(L"flash_migration").c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace flash_migration

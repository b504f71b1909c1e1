// With mingw-w64 the runtime is a DLL beside the program, libstdc++-6.dll (programs that link Qt
// link it shared; see CMakeLists.txt). This program's own __cxa_throw takes the throws compiled
// into it; the DLL keeps its own for the throws inside it, which are therefore not recorded.
#include <windows.h>

#include "runtime_throw.h"

namespace flash_migration::gui {

CxaThrow runtime_cxa_throw() noexcept {
  static const CxaThrow next = [] {
    const HMODULE runtime = GetModuleHandleW(L"libstdc++-6.dll");
    return runtime == nullptr ? nullptr
                              : reinterpret_cast<CxaThrow>(reinterpret_cast<void*>(
                                    GetProcAddress(runtime, "__cxa_throw")));
  }();
  return next;
}

}  // namespace flash_migration::gui

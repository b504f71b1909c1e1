// The desktop program's failure report for a failure thrown through relocated_module.dll, which
// Windows loaded away from its image base: writes where each module was loaded and where it was
// built for ("module <name> <loaded> <image base>"), then the report's lines, for
// failure_report_win32_test.py to decode with addr2line.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "failure_report.h"

extern "C" __declspec(dllimport) int call_through_relocated_module(void (*call)());

namespace {

[[gnu::noinline]] void fails_in_the_probe() { throw std::runtime_error("the probe's own failure"); }

void module_line(const wchar_t* name) {
  const HMODULE module = GetModuleHandleW(name);
  if (module == nullptr) return;
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(module, path, MAX_PATH);
  // The file's own image base, not the mapped header's, which the loader may rewrite.
  const HANDLE file =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  IMAGE_DOS_HEADER file_dos{};
  IMAGE_NT_HEADERS64 file_nt{};
  DWORD got = 0;
  ReadFile(file, &file_dos, sizeof file_dos, &got, nullptr);
  SetFilePointer(file, file_dos.e_lfanew, nullptr, FILE_BEGIN);
  ReadFile(file, &file_nt, sizeof file_nt, &got, nullptr);
  CloseHandle(file);
  std::printf("module %ls 0x%llx 0x%llx\n", name,
              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(module)),
              static_cast<unsigned long long>(file_nt.OptionalHeader.ImageBase));
}

}  // namespace

int main() {
  std::string report;
  try {
    call_through_relocated_module(&fails_in_the_probe);
  } catch (...) {
    report = flash_migration::gui::describe_current_failure();
  }
  module_line(L"failure_report_probe.exe");
  module_line(L"relocated_module.dll");
  std::printf("%s\n", report.c_str());
  return 0;
}

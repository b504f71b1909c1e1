// A stand-in for the program a package carries, for the Windows launcher's tests: it takes the
// package start as the real programs do, then writes what it was handed, one "key=value" line
// each, in UTF-8: the start itself, the handoff variable as it is left for its own children,
// its standard input's kind and its arguments as Windows hands them over. It exits with the
// status in PACKAGE_PROBE_STATUS (0 without it). With PACKAGE_PROBE_HOLD=<file> it first writes
// its process id into <file>.started and then runs until <file> exists, for a test that must
// act while it runs.
#include <windows.h>  // first: the other Windows headers build on it

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "handoff.h"
#include "package_start.h"
#include "win32_text.h"

namespace {

void line(const std::string& key, const std::string& value) {
  std::fwrite(key.data(), 1, key.size(), stdout);
  std::fputc('=', stdout);
  std::fwrite(value.data(), 1, value.size(), stdout);
  std::fputc('\n', stdout);
}

std::string utf8(const wchar_t* text) {
  return flash_migration::wide_to_utf8(text).value_or("(not UTF-8)");
}

const char* kind(HANDLE h) {
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
      return "file";
    case FILE_TYPE_PIPE:
      return "pipe";
    case FILE_TYPE_CHAR:
      return "character device";
    default:
      return "none";
  }
}

}  // namespace

int main() {
  const flash_migration::PackageStart start = flash_migration::take_package_start();
  line("packaged", start.packaged ? "yes" : "no");
  line("app_dir", start.app_dir);
  line("bundle_dir", start.bundle_dir);
  line("installed_dir", start.installed_dir);
  line("refusal", start.refusal);
  const char* crt_value = std::getenv(flash_migration::HANDOFF_VARIABLE);
  const bool in_windows =
      GetEnvironmentVariableA(flash_migration::HANDOFF_VARIABLE, nullptr, 0) > 0;
  line("variable", crt_value != nullptr || in_windows ? "left" : "removed");
  line("stdin", kind(GetStdHandle(STD_INPUT_HANDLE)));
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; i < count; ++i) line("arg", utf8(args[i]));
  LocalFree(args);
  std::fflush(stdout);
  wchar_t hold[MAX_PATH];
  const DWORD hold_length = GetEnvironmentVariableW(L"PACKAGE_PROBE_HOLD", hold, MAX_PATH);
  if (hold_length > 0 && hold_length < MAX_PATH) {
    const std::wstring started = std::wstring(hold) + L".started";
    const HANDLE f = CreateFileW(started.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string pid = std::to_string(GetCurrentProcessId());
    DWORD written = 0;
    WriteFile(f, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    CloseHandle(f);
    for (int i = 0; i < 1200 && GetFileAttributesW(hold) == INVALID_FILE_ATTRIBUTES; ++i) {
      Sleep(50);
    }
  }
  const char* status = std::getenv("PACKAGE_PROBE_STATUS");
  return status != nullptr ? std::atoi(status) : 0;
}

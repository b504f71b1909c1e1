// A stand-in for esptool.exe in the Windows tests' packages: each call appends its arguments as
// one line, separated by tabs, to the file that ESPTOOL_STANDIN_LOG names, and exits 0; without
// the variable it only exits 0. It writes nothing on its standard streams.
#include <windows.h>  // first: the other Windows headers build on it

#include <shellapi.h>

#include <cstdio>
#include <string>

#include "win32_text.h"

int main() {
  wchar_t log[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"ESPTOOL_STANDIN_LOG", log, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 0;
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string line;
  for (int i = 1; i < count; ++i) {
    if (i > 1) line += '\t';
    line += flash_migration::wide_to_utf8(args[i]).value_or("(not UTF-8)");
  }
  LocalFree(args);
  std::FILE* out = _wfopen(log, L"ab");
  if (out == nullptr) return 97;
  line += '\n';
  const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
  return std::fclose(out) == 0 && written ? 0 : 97;
}

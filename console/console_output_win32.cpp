/*
 * Switches the console's output code page for the object's lifetime, with previous_ carrying the
 * old one from constructor to destructor.
 */
#include "console_output.h"

#include <windows.h>

namespace flash_migration {
namespace {

// GetConsoleMode fails on a file or pipe, so redirected output does not count.
bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

Utf8ConsoleOutput::Utf8ConsoleOutput() {
  if (!is_console(STD_OUTPUT_HANDLE) && !is_console(STD_ERROR_HANDLE)) return;
  const UINT current = GetConsoleOutputCP();
  // Recorded only once the switch succeeds, so otherwise the destructor restores nothing.
  if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) previous_ = current;
}

Utf8ConsoleOutput::~Utf8ConsoleOutput() {
  if (previous_ != 0) SetConsoleOutputCP(previous_);
}

}  // namespace flash_migration

// The one command-line string that Windows hands a new process, built from an argument vector so
// that the child's CommandLineToArgvW or C runtime splits it back into exactly that vector. Plain
// string code, so it builds and is tested on every platform; on Windows the core's process launch
// and the package launcher use it.
//
// Thread-safety: a pure function.
#ifndef FLASH_MIGRATION_OS_WINDOWS_COMMAND_LINE_H_
#define FLASH_MIGRATION_OS_WINDOWS_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace flash_migration {

// argv joined by single spaces, each argument quoted only where the splitting rules need it.
// argv[0] follows the program-name rule, in which a backslash is never an escape; it throws
// std::invalid_argument when argv is empty or argv[0] holds a double quote, which that rule cannot
// carry (and no Windows file name holds).
std::wstring windows_command_line(const std::vector<std::wstring>& argv);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_WINDOWS_COMMAND_LINE_H_

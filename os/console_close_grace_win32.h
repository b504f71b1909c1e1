// How long a console program may go on once Windows has told it that its console is closing (or
// the user logging off, or the system shutting down): Windows ends it some five seconds after the
// event, so whatever must happen first (the run's end, the removal of an unpack directory) is
// waited for this long at most. Windows only.
#ifndef FLASH_MIGRATION_OS_CONSOLE_CLOSE_GRACE_WIN32_H_
#define FLASH_MIGRATION_OS_CONSOLE_CLOSE_GRACE_WIN32_H_

#include <windows.h>

namespace flash_migration {

inline constexpr DWORD CONSOLE_CLOSE_GRACE_MS = 4500;

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_CONSOLE_CLOSE_GRACE_WIN32_H_

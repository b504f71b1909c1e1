// Whether a process the launcher's program left behind still runs from the unpack folder: the
// folder may go once none does, and processes that run only the system's files are left to run
// (the daemon that `dbus-launch --autolaunch` leaves, say, which would otherwise keep the launcher
// and the folder until the desktop session ends). Read from Linux's /proc.
//
// Thread-safety: reads /proc only; call from any thread.
#ifndef FLASH_MIGRATION_PACKAGE_FOLDER_USERS_H_
#define FLASH_MIGRATION_PACKAGE_FOLDER_USERS_H_

#include <sys/types.h>

#include <string>

namespace flash_migration {

// Whether any descendant of `ancestor` (the ancestor itself not counted) has its executable, its
// working folder, an open file or a mapped file at or below `dir` (an absolute path without a
// trailing slash). A process that has ended but is not yet reaped uses nothing. Where the answer
// cannot be read (a process of another user, a kernel that does not list a process's children,
// no descriptor left to read with), it is true: the folder stays rather than go from under a
// process that may need it.
bool descendant_uses_folder(pid_t ancestor, const std::string& dir);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_FOLDER_USERS_H_

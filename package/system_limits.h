// What the launcher says when this session's limits or this machine leave it short while it reads
// and unpacks a package: memory, or a thread for the work beside its own. Each is a PackageError
// of RefusalCause::kThisSystem with a line of the launcher's own that names what ran short and
// what to do, never the text of the exception that showed it. One source per platform:
// system_limits_posix.cpp (which reads the session's limits, ulimit's) and
// system_limits_win32.cpp; system_limits.cpp holds what both say.
//
// Thread-safety: plain functions; they read the process's limits.
#ifndef FLASH_MIGRATION_PACKAGE_SYSTEM_LIMITS_H_
#define FLASH_MIGRATION_PACKAGE_SYSTEM_LIMITS_H_

#include <string>

#include "package_format.h"

namespace flash_migration {

// Memory ran out while the launcher was `doing` what it says: "cannot unpack the package: it ran
// out of memory under this session's limit of 67 MB (ulimit -v 65536)" where a limit is set,
// otherwise that the computer has too little free memory.
PackageError out_of_memory_refusal(const std::string& doing = "unpack the package");

// Memory ran out while the launcher was `doing` what it says, and no limit of this session
// explains it: the computer has too little free memory.
PackageError computer_memory_refusal(const std::string& doing);

// A thread or a process the launcher needed could not start while it was `doing` ("unpack the
// package", "start the package's program"); `error` is what the system said (an errno value; on
// Windows a GetLastError() value). A limit on processes or on memory is named as such, anything
// else told in the system's words: "cannot <doing>: <why>".
PackageError cannot_start_refusal(const std::string& doing, int error);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_SYSTEM_LIMITS_H_

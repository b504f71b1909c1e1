// What both platforms' start-up sides (package_start_posix.cpp, package_start_win32.cpp) share
// beyond package_start.h (package_start.cpp): what they give back, a start refused for a reason,
// a packaged one with the handoff's two directories, or one that no launcher made.
//
// Thread-safety: plain functions over values.
#ifndef FLASH_MIGRATION_PACKAGE_PACKAGE_START_INTERNAL_H_
#define FLASH_MIGRATION_PACKAGE_PACKAGE_START_INTERNAL_H_

#include <string>

#include "handoff.h"
#include "package_start.h"

namespace flash_migration {

// A start refused because `why`; the refusal tells the technician to start the package itself.
PackageStart refused_start(const std::string& why);

// A packaged start with the directories the launcher handed over.
PackageStart packaged_start(const Handoff& handoff);

// A start without a launcher of the program whose own file is `executable`: installed when that
// lies in INSTALLED_DIR itself, plain otherwise.
PackageStart unlaunched_start(const std::string& executable);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_PACKAGE_START_INTERNAL_H_

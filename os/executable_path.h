// Where the running executable lives, as the operating system reports it (never argv[0] or the
// working directory). One source per platform behind this header.
#ifndef FLASH_MIGRATION_OS_EXECUTABLE_PATH_H_
#define FLASH_MIGRATION_OS_EXECUTABLE_PATH_H_

#include <string>

namespace flash_migration {

// Absolute path of the running executable. Throws std::runtime_error when the system cannot say.
std::string running_executable_path();

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_EXECUTABLE_PATH_H_

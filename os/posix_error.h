// The system's words for a POSIX error number, the one text every failed POSIX call of this system
// reports. POSIX only.
//
// Thread-safety: a pure function.
#ifndef FLASH_MIGRATION_OS_POSIX_ERROR_H_
#define FLASH_MIGRATION_OS_POSIX_ERROR_H_

#include <string>

namespace flash_migration {

// The description of `err` (an errno value), such as "No such file or directory".
std::string posix_error_text(int err);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_POSIX_ERROR_H_

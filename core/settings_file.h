// Reading a settings file whole, in one allocation of the size the file system reports, and only
// when it is a plain file: opening a FIFO could block the run for good, and opening a device (a
// link to a serial port, say) could disturb it.
//
// Thread-safety: a plain function; it keeps no state.
#ifndef FLASH_MIGRATION_CORE_SETTINGS_FILE_H_
#define FLASH_MIGRATION_CORE_SETTINGS_FILE_H_

#include <optional>
#include <string>

namespace flash_migration {

// The bytes of the plain file at `path` (following links), or nullopt when it is no plain file or
// cannot be opened or read.
std::optional<std::string> read_settings_file(const std::string& path);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_SETTINGS_FILE_H_

// Reading the settings file whole, and only when it is a plain file, capped at SETTINGS_FILE_CAP
// bytes whatever size the file system reports (plain_file.h says why each matters).
//
// Thread-safety: plain functions; they keep no state.
#ifndef FLASH_MIGRATION_CORE_SETTINGS_FILE_H_
#define FLASH_MIGRATION_CORE_SETTINGS_FILE_H_

#include <cstddef>
#include <optional>
#include <string>

namespace flash_migration {

// No settings file needs more than a few kilobytes; a larger one is a fault of that file.
inline constexpr std::size_t SETTINGS_FILE_CAP = std::size_t{1} << 20;  // 1 MiB

// The bytes of the plain file at `path` (following links), or nullopt when it is no plain file,
// cannot be opened or read, or holds more than SETTINGS_FILE_CAP bytes. Throws MigrationStopped
// when a stop is requested while it reads.
std::optional<std::string> read_settings_file(const std::string& path);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_SETTINGS_FILE_H_

// Reading a settings file whole, and only when it is a plain file: opening a FIFO could block the
// run for good, and opening a device (a link to a serial port, say) could disturb it. What is read
// is capped at SETTINGS_FILE_CAP bytes, whatever size the file system reports: a file that goes on
// and on (one in /proc reports size 0 and never ends; another program may keep appending) must
// neither fill the memory nor keep the run from a stop. A stop request is looked at between reads.
// One source per platform (the opening and the reads) over read_capped() in settings_file.cpp.
//
// Thread-safety: plain functions; they keep no state.
#ifndef FLASH_MIGRATION_CORE_SETTINGS_FILE_H_
#define FLASH_MIGRATION_CORE_SETTINGS_FILE_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace flash_migration {

// No settings file needs more than a few kilobytes; a larger one is a fault of that file.
inline constexpr std::size_t SETTINGS_FILE_CAP = std::size_t{1} << 20;  // 1 MiB

// The bytes of the plain file at `path` (following links), or nullopt when it is no plain file,
// cannot be opened or read, or holds more than SETTINGS_FILE_CAP bytes. Throws MigrationStopped
// when a stop is requested while it reads.
std::optional<std::string> read_settings_file(const std::string& path);

// Reads a file through `read_some` (fills up to the given count of bytes; gives how many it read,
// 0 at the end, or -1 on a failure) until its end, in one allocation when `size_hint` is its size:
// the bytes, or nullopt on a failure or once more than SETTINGS_FILE_CAP bytes have come. Throws
// MigrationStopped once a stop has been requested, before each read.
std::optional<std::string> read_capped(
    std::size_t size_hint, const std::function<long long(char*, std::size_t)>& read_some);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_SETTINGS_FILE_H_

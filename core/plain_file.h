// Reading a small file whole, and only when it is a plain file: opening a FIFO could block the
// run for good, and opening a device (a link to a serial port, say, or /dev/zero where a file was
// expected) could disturb it or never end. What is read is capped, whatever size the file system
// reports: a file that goes on and on (one in /proc reports size 0 and never ends; another program
// may keep appending) must neither fill the memory nor keep the run from a stop, and a reported
// size says little (every attribute in /sys reports a whole page). A stop request is looked at
// between reads. The settings file (settings_file.h) and the Linux inspection's files in /sys and
// /proc are read here. One source per platform (the opening and the reads) over read_capped() in
// plain_file.cpp.
//
// Thread-safety: plain functions; they keep no state.
#ifndef FLASH_MIGRATION_CORE_PLAIN_FILE_H_
#define FLASH_MIGRATION_CORE_PLAIN_FILE_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace flash_migration {

// The bytes of the plain file at `path` (following links), or nullopt when it is no plain file,
// cannot be opened or read, or holds more than `cap` bytes. Throws MigrationStopped when a stop is
// requested while it reads.
std::optional<std::string> read_plain_file(const std::string& path, std::size_t cap);

// What the kernel shows in a file of /sys or /proc is a line or a few: an attribute is one page at
// most.
inline constexpr std::size_t SYSTEM_TEXT_CAP = 4096;

// The first line, without its line feed, of a text the system shows in a file of /sys or /proc
// (an attribute such as idVendor, a process's comm), read by read_plain_file() with
// SYSTEM_TEXT_CAP; nullopt when that gives nothing, so that a file which cannot serve drops only
// the fact it holds.
std::optional<std::string> read_system_text(const std::string& path);

// Reads a file through `read_some` (fills up to the given count of bytes; gives how many it read,
// 0 at the end, or -1 on a failure) until its end, in one allocation when `size_hint` is its size:
// the bytes, or nullopt on a failure or once more than `cap` bytes have come. Throws
// MigrationStopped once a stop has been requested, before each read.
std::optional<std::string> read_capped(
    std::size_t size_hint, std::size_t cap,
    const std::function<long long(char*, std::size_t)>& read_some);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_PLAIN_FILE_H_

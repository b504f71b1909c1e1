// Small file helpers that every kind of test here needs. Paths are UTF-8 texts on every platform.
// The platform's pieces have one source each (files_<platform>.cpp).
//
// Thread-safety: plain functions.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_FILES_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_FILES_H_

#include <string>
#include <string_view>
#include <vector>

namespace flash_migration::testing {

// Where tests make their temporary files: $TMPDIR, or /tmp; on Windows the user's temporary
// folder (TMP, then TEMP), without a trailing backslash.
std::string temp_root();

// What our C runtime's standard output and error write for a line feed: "\n", and "\r\n" on
// Windows, whose streams are in text mode.
std::string_view text_line_end();

// The whole file as bytes. Throws std::runtime_error when it cannot be read.
std::string read_file(const std::string& path);

// Writes `bytes` as the whole file, making its folders. Throws std::runtime_error when it cannot.
void write_file(const std::string& path, std::string_view bytes);

// Every path below `dir`, relative to it with the platform's separator and sorted, folders with a
// trailing separator; links are listed, not followed.
std::vector<std::string> list_tree(const std::string& dir);

// `text` split at its line ends, a carriage return before a line feed taken as part of the end:
// what a Windows program writes in text mode compares equal to what it means, while a stray
// carriage return (such as the first of "\r\r\n") stays in its line and shows.
std::vector<std::string> lines(std::string_view text);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_FILES_H_

// Small file helpers that every kind of test here needs.
//
// Thread-safety: plain functions.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_FILES_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_FILES_H_

#include <string>

namespace test_support {

// Where tests make their temporary files: $TMPDIR, or /tmp.
std::string temp_root();

// The whole file as bytes. Throws std::runtime_error when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace test_support

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_FILES_H_

// What the Windows tests share beyond test_support: the fixtures that only the build machine can
// make (make_windows_fixture.cmake), by their UTF-8 names.
//
// Thread-safety: plain functions.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_WINDOWS_TEST_SUPPORT_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_WINDOWS_TEST_SUPPORT_H_

#include <string>
#include <string_view>

namespace flash_migration::testing {

// A path in what the build machine made for the Windows tests, with Windows' separators.
std::string fixture(std::string_view relative);
// Whether anything of that name exists.
bool exists(const std::string& path);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_WINDOWS_TEST_SUPPORT_H_

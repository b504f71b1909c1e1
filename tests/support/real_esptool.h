// The real esptool 5 that these tests drive, as scripts/find_esptool.sh finds it: the path in
// FLASH_MIGRATION_REAL_ESPTOOL, else ../shared/bin/esptool beside the source tree, else an
// esptool 5 on PATH. Looked up once per test program.
//
// Thread-safety: call from the test thread.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_REAL_ESPTOOL_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_REAL_ESPTOOL_H_

#include <string>

namespace flash_migration::testing {

struct FoundTool {
  std::string path;     // absolute; empty when none was found
  std::string why_not;  // when none was found, why, for the skip message
};

// The tool, or why there is none.
const FoundTool& real_esptool();

// Whether a missing tool fails the tests instead of skipping them:
// FLASH_MIGRATION_REQUIRE_REAL_ESPTOOL=1.
bool real_esptool_required();

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_REAL_ESPTOOL_H_

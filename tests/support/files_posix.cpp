/*
 * Gives the POSIX temporary folder and line end; an empty TMPDIR counts as unset.
 */
#include <cstdlib>

#include "files.h"

namespace flash_migration::testing {

std::string temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string_view text_line_end() { return "\n"; }

}  // namespace flash_migration::testing

/*
 * Tells memory shortage from other failures by the Windows error code; no session limit is looked
 * up here, so every shortage is put down to the computer.
 */
#include <windows.h>

#include <string>

#include "system_limits.h"

namespace flash_migration {

PackageError out_of_memory_refusal(const std::string& doing) {
  return computer_memory_refusal(doing);
}

PackageError cannot_start_refusal(const std::string& doing, int error) {
  if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
      error == ERROR_COMMITMENT_LIMIT) {
    return out_of_memory_refusal(doing);
  }
  // The number is given as it is, so that it can be looked up.
  return PackageError("cannot " + doing + ": Windows error " + std::to_string(error),
                      RefusalCause::kThisSystem);
}

}  // namespace flash_migration

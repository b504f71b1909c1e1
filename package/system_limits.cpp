/*
 * Builds the refusal that the sources of both platforms fall back on when no session limit
 * accounts for the lack of memory.
 */
#include "system_limits.h"

namespace flash_migration {

PackageError computer_memory_refusal(const std::string& doing) {
  return PackageError("cannot " + doing + ": this computer has too little free memory",
                      "close some programs and start it again",
                      "This computer has too little free memory. Close some programs and start "
                      "it again.",
                      RefusalCause::kThisSystem);
}

}  // namespace flash_migration

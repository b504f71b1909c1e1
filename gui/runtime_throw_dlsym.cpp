// Sanitizer runtimes interpose __cxa_throw as well; looking the next definition up with RTLD_NEXT
// reaches theirs, which reaches the runtime's.
#include <dlfcn.h>

#include "runtime_throw.h"

namespace flash_migration::gui {

CxaThrow runtime_cxa_throw() noexcept {
  static const CxaThrow next = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return next;
}

}  // namespace flash_migration::gui

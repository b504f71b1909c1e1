// X displays for tests: a real one, served by Xvfb for as long as the object lives, and the
// name of one that nothing serves.
//
// Thread-safety: one object per test; the functions only read the system's state.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_VIRTUAL_DISPLAY_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_VIRTUAL_DISPLAY_H_

#include <optional>
#include <string>

#include "run_program.h"

namespace flash_migration::testing {

class VirtualDisplay {
 public:
  // Starts Xvfb on a display it picks; throws std::runtime_error when it does not come up.
  VirtualDisplay();
  // Ends the server so that it removes its socket and lock file.
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Such as ":3".
  const std::string& name() const { return name_; }

 private:
  std::optional<RunningProgram> server_;
  std::string name_;
};

// A display name such as ":1999" that no X server on this machine listens on.
std::string unserved_x_display();

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_VIRTUAL_DISPLAY_H_

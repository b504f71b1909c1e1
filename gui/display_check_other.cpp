// Built for Windows; a macOS desktop build is not part of this project's builds.
#include "display_check.h"

namespace flash_migration::gui {

// Windows and macOS: Qt draws on the system's own window system, which every desktop session has.
std::optional<std::string> missing_display(int /*argc*/, char** /*argv*/, DisplayHold* /*hold*/) {
  return std::nullopt;
}

}  // namespace flash_migration::gui

#include <cstdio>
#include <optional>
#include <string>

#include "desktop_program.h"
#include "display_check.h"

namespace flash_migration::gui {

void require_display(int argc, char** argv) {
  const std::optional<std::string> why = missing_display(argc, argv);
  if (!why) return;
  std::fprintf(stderr,
               "flash_migration_gui: no graphical display was found (%s).\n"
               "Start it from this computer's desktop, or run the console program "
               "flash_migration instead.\n",
               why->c_str());
  end_process(1);
}

}  // namespace flash_migration::gui

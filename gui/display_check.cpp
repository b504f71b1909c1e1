/*
 * Turns the verdict of missing_display() into either a hold for the caller or the end of the
 * process.
 */
#include <cstdio>
#include <optional>
#include <string>

#include "desktop_program.h"
#include "display_check.h"

namespace flash_migration::gui {

DisplayHold require_display(int argc, char** argv) {
  DisplayHold hold;
  const std::optional<std::string> why = missing_display(argc, argv, &hold);
  // The hold can still be empty here, as after a Wayland display was reached.
  if (!why) return hold;
  std::fprintf(stderr,
               "flash_migration_gui: no graphical display was found (%s).\n"
               "Start it from this computer's desktop, or run the console program "
               "flash_migration instead.\n",
               why->c_str());
  // Does not return, so this path needs no hold to give back.
  end_process(1);
}

}  // namespace flash_migration::gui

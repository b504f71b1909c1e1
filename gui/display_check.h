// Whether the desktop program has a graphical display to open its window on, decided before Qt
// starts: Qt itself answers a missing display by aborting the process, with a core dump on many
// systems and the advice to reinstall. Only the window systems that need a display server are
// checked (X11 and Wayland); a platform that needs none, such as offscreen, or one the user names
// that is not ours to judge, is left to Qt. One source per platform behind this header.
//
// Thread-safety: call on the main thread, before the QApplication exists.
#ifndef FLASH_MIGRATION_GUI_DISPLAY_CHECK_H_
#define FLASH_MIGRATION_GUI_DISPLAY_CHECK_H_

#include <optional>
#include <string>

namespace flash_migration::gui {

// Why the window could not be shown, for the program's arguments and the environment as they
// stand; nullopt when Qt will find a display, or when the choice is Qt's alone.
std::optional<std::string> missing_display(int argc, char** argv);

// Returns when missing_display() finds nothing; otherwise says on standard error that no
// graphical display was found, why, and that the console program can do the run, and ends the
// process with status 1.
void require_display(int argc, char** argv);

}  // namespace flash_migration::gui

#endif  // FLASH_MIGRATION_GUI_DISPLAY_CHECK_H_

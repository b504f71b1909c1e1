// Whether the desktop program has a graphical display to open its window on, decided before Qt
// starts: Qt itself answers a missing display by aborting the process, with a core dump on many
// systems and the advice to reinstall. Only the window systems that need a display server are
// checked (X11 and Wayland); a platform that needs none, such as offscreen, or one the user names
// that is not ours to judge, is left to Qt. One source per platform behind this header.
//
// Thread-safety: call on the main thread, before the QApplication exists.
#ifndef FLASH_MIGRATION_GUI_DISPLAY_CHECK_H_
#define FLASH_MIGRATION_GUI_DISPLAY_CHECK_H_

#include <memory>
#include <optional>
#include <string>

namespace flash_migration::gui {

// The connection the check made to the display it found, open for as long as a copy of it lives
// (empty when there is none to keep). An X server may reset when its last client leaves (Xvfb does
// by default, and so does a kiosk session whose only client is this program) and refuse clients
// while it resets, so Qt would find none if the check let go first: keep it until the
// QApplication has connected.
using DisplayHold = std::shared_ptr<void>;

// Why the window could not be shown, for the program's arguments and the environment as they
// stand; nullopt when Qt will find a display, or when the choice is Qt's alone. With `hold`, an X
// display that was found stays connected through it.
std::optional<std::string> missing_display(int argc, char** argv, DisplayHold* hold = nullptr);

// Returns the hold on the display when missing_display() finds nothing; otherwise says on
// standard error that no graphical display was found, why, and that the console program can do
// the run, and ends the process with status 1.
[[nodiscard]] DisplayHold require_display(int argc, char** argv);

}  // namespace flash_migration::gui

#endif  // FLASH_MIGRATION_GUI_DISPLAY_CHECK_H_

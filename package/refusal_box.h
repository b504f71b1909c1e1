// The desktop package's way to say why it cannot start, for a technician who started it from a
// file manager and sees no terminal. The launcher carries no GUI toolkit, so this is a plain
// window of the platform's own: with the X library the machine has (loaded only when a box is
// shown), or nothing where there is no display (refusal_box_x11.cpp); Windows' own message box
// (refusal_box_win32.cpp).
//
// Thread-safety: call from the launcher's only thread.
#ifndef FLASH_MIGRATION_PACKAGE_REFUSAL_BOX_H_
#define FLASH_MIGRATION_PACKAGE_REFUSAL_BOX_H_

#include <string>

namespace flash_migration {

// Shows `text` in a box titled `title` with an OK button and returns once the user has closed it.
// Returns at once, showing nothing, when there is no display to show it on, or when
// QT_QPA_PLATFORM asks the desktop program for another platform than the system's own (xcb, or
// windows; offscreen, say). On X, a display that has not shown the box within a few seconds (one
// that accepts the connection and never answers) is given up, and the box shows from a process
// of its own, which ends with the launcher, a signal's end included.
void show_refusal_box(const std::string& title, const std::string& text);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_REFUSAL_BOX_H_

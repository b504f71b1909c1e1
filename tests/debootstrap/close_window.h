// Closing an X window as a window manager's close button does: a WM_DELETE_WINDOW request, which
// the program answers as it would a person's click. Kept apart from the tests because Xlib's
// macros (None, Bool, Status) clash with GoogleTest's names.
//
// Thread-safety: plain functions; each call opens a connection of its own.
#ifndef FLASH_MIGRATION_TESTS_DEBOOTSTRAP_CLOSE_WINDOW_H_
#define FLASH_MIGRATION_TESTS_DEBOOTSTRAP_CLOSE_WINDOW_H_

#include <string>

namespace debootstrap_test {

// Sends the request to `window` (its number, as xdotool prints it) on `display`. False when the
// display cannot be opened.
bool request_close(const std::string& display, const std::string& window);

}  // namespace debootstrap_test

#endif  // FLASH_MIGRATION_TESTS_DEBOOTSTRAP_CLOSE_WINDOW_H_

// The desktop program's life from start to end: one window and the event loop, then the one way
// out of the process.
//
// Thread-safety: run_main_window() on the main thread, which becomes the UI thread.
// end_process() from any thread.
#ifndef FLASH_MIGRATION_GUI_DESKTOP_PROGRAM_H_
#define FLASH_MIGRATION_GUI_DESKTOP_PROGRAM_H_

class QApplication;

namespace flash_migration::gui {

// Shows the window and runs the event loop until the user closes it; returns the loop's status.
int run_main_window(QApplication& app);

// Ends the process with `status` without running static destructors or exit handlers, after
// flushing the standard streams. A migration worker may still be inside the core at this point,
// using the output hook and the core's process-wide state; tearing those down under it would be a
// race. Whatever has to happen right before the process ends belongs in here.
[[noreturn]] void end_process(int status);

}  // namespace flash_migration::gui

#endif  // FLASH_MIGRATION_GUI_DESKTOP_PROGRAM_H_

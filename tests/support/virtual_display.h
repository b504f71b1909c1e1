// X displays for tests: a real one, served by Xvfb for as long as the object lives, and the
// name of one that nothing serves.
//
// Thread-safety: one object per test; the functions only read the system's state.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_VIRTUAL_DISPLAY_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_VIRTUAL_DISPLAY_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run_program.h"

namespace flash_migration::testing {

// What the server does when its last client leaves.
enum class LastClientLeaves {
  kKeepsOn,    // -noreset: the display stays as it was, for tests that connect again and again
  kResets,     // Xvfb's default, as a kiosk session's server: it refuses clients meanwhile
  kTerminates  // ends, so that a test can tell without a client of its own that it would reset
};

class VirtualDisplay {
 public:
  // Starts Xvfb on a display it picks; throws std::runtime_error when it does not come up.
  explicit VirtualDisplay(LastClientLeaves then = LastClientLeaves::kKeepsOn);
  // Ends the server so that it removes its socket and lock file.
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Such as ":3".
  const std::string& name() const { return name_; }
  // Whether the server has ended by the time `limit` has passed (at once when it has).
  bool ended_within(std::chrono::milliseconds limit);

 private:
  std::optional<RunningProgram> server_;
  std::string name_;
};

// A display name such as ":1999" that no X server on this machine listens on.
std::string unserved_x_display();

// `argv` run to its end with DISPLAY set to `display`.
RunResult on_display(const std::string& display, std::vector<std::string> argv);

// The first visible window on `display` whose title matches `title` (a regular expression, as
// xdotool takes it), once it shows, by its number as xdotool prints it; nullopt after a minute.
std::optional<std::string> wait_for_window(const std::string& display, const std::string& title);

// Writes the whole screen of `display` as an image at `path` (ImageMagick's import), for a person
// to look at; the run of import.
RunResult screenshot(const std::string& display, const std::string& path);

// Asks `window` (its number, as xdotool prints it) on `display` to close, as a window manager's
// close button does: a WM_DELETE_WINDOW request, which the program answers as it would a person's
// click. False when the display cannot be opened.
bool request_window_close(const std::string& display, const std::string& window);

// One image of a window's icon as it sets it for the window manager (_NET_WM_ICON): what the
// title bar and the task list show.
struct WindowIcon {
  unsigned long width = 0;
  unsigned long height = 0;
  std::vector<std::uint32_t> argb;  // row by row, alpha in the top byte
};

// Every image of `window`'s icon on `display`; empty when it sets none or the display cannot be
// opened.
std::vector<WindowIcon> window_icons(const std::string& display, const std::string& window);

// The widest of `icons`, which must not be empty.
const WindowIcon& largest_icon(const std::vector<WindowIcon>& icons);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_VIRTUAL_DISPLAY_H_

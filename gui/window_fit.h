// The window on a small screen: a 1280x800 screen at 150 % scaling is 853x533 of Qt's pixels, less
// the task bar, which the window's own initial and minimum sizes do not fit. Where a size does not
// fit the screen's available area together with the window's frame, the window takes that area
// instead, so that its bottom (the end of the log) and its right edge (the button) stay on the
// screen; where it fits, the sizes stay as they are.
//
// Thread-safety: plain functions; fit_to_screen() on the UI thread.
#ifndef FLASH_MIGRATION_GUI_WINDOW_FIT_H_
#define FLASH_MIGRATION_GUI_WINDOW_FIT_H_

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

namespace flash_migration::gui {

struct WindowFit {
  QSize size;     // the window's initial size, without its frame
  QSize minimum;  // its minimum size, without its frame
  // Where the frame's top left corner goes when the window had to be made smaller: at the
  // area's, since the system's own placement (cascading on Windows) would push it off the area.
  std::optional<QPoint> position;
};

// The sizes a window of `size` and `minimum` gets on a screen whose available area (without the
// task bar) is `area`, with `frame` around the window's client area. Each dimension on its own:
// a size and a minimum larger than the area less the frame become that; a window made smaller
// goes to the area's corner.
WindowFit fit_window(QSize size, QSize minimum, QRect area, QMargins frame);

// Applies fit_window() to a top-level window, with its size and minimum size as set, on the screen
// it opens on. Makes the native window, whose frame Windows knows only then (an X11 window
// manager tells it only once the window shows, and keeps a window on its screen itself).
void fit_to_screen(QWidget& window);

}  // namespace flash_migration::gui

#endif  // FLASH_MIGRATION_GUI_WINDOW_FIT_H_

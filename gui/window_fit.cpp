#include "window_fit.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace flash_migration::gui {

WindowFit fit_window(QSize size, QSize minimum, QRect area, QMargins frame) {
  const QSize room = area.size().shrunkBy(frame).expandedTo(QSize(1, 1));
  WindowFit fit{size.boundedTo(room), minimum.boundedTo(room), std::nullopt};
  if (fit.size != size) fit.position = area.topLeft();
  return fit;
}

void fit_to_screen(QWidget& window) {
  window.winId();  // the native window, and with it the frame's size
  QMargins frame;
  if (const QWindow* native = window.windowHandle()) frame = native->frameMargins();
  const QScreen* screen = window.screen();
  if (screen == nullptr) return;
  const WindowFit fit =
      fit_window(window.size(), window.minimumSize(), screen->availableGeometry(), frame);
  window.setMinimumSize(fit.minimum);
  window.resize(fit.size);
  if (fit.position) window.move(*fit.position);
}

}  // namespace flash_migration::gui

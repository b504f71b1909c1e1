/*
 * Opens its own connection to the named X server, sends the window one WM_PROTOCOLS message and
 * disconnects, without waiting for the window's answer.
 */
#include "close_window.h"

#include <X11/Xlib.h>

namespace debootstrap_test {

bool request_close(const std::string& display, const std::string& window) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = std::stoul(window);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
  // XSendEvent only queues the request; closing the connection also flushes it to the server.
  XCloseDisplay(d);
  return true;
}

}  // namespace debootstrap_test

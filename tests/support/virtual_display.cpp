#include "virtual_display.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "files.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace flash_migration::testing {

VirtualDisplay::VirtualDisplay(LastClientLeaves then) {
  // Xvfb picks a free display and writes its number once it accepts clients. Without -noreset
  // it resets each time its last client leaves, and refuses the next one meanwhile; -terminate
  // makes that reset its end.
  std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp"};
  if (then == LastClientLeaves::kKeepsOn) argv.push_back("-noreset");
  if (then == LastClientLeaves::kTerminates) argv.push_back("-terminate");
  server_.emplace(start_program({.argv = argv, .null_stderr = true}));
  const bool up = wait_until([&] { return server_->out_so_far().find('\n') != std::string::npos; },
                             std::chrono::seconds(30));
  if (!up) throw std::runtime_error("Xvfb did not come up");
  const std::string out = server_->out_so_far();
  name_ = std::string(":").append(out, 0, out.find('\n'));
}

bool VirtualDisplay::ended_within(std::chrono::milliseconds limit) {
  return server_->wait_for(limit).has_value();
}

VirtualDisplay::~VirtualDisplay() {
  server_->signal(SIGTERM);
  server_->wait_for(std::chrono::seconds(10));
}

std::string unserved_x_display() {
  // A local X server listens on a socket of this name, in the file system or in the abstract
  // namespace, which /proc/net/unix lists with a leading "@".
  const std::string sockets = read_file("/proc/net/unix");
  for (int n = 1999;; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (!std::filesystem::exists(socket) && sockets.find(socket + "\n") == std::string::npos)
      return std::string(":").append(std::to_string(n));
  }
}

RunResult on_display(const std::string& display, std::vector<std::string> argv) {
  return run_program({.argv = std::move(argv), .env = {{"DISPLAY", display}}});
}

std::optional<std::string> wait_for_window(const std::string& display, const std::string& title) {
  RunResult r = on_display(display, {"/usr/bin/timeout", "60", "/usr/bin/xdotool", "search",
                                     "--sync", "--onlyvisible", "--name", title});
  if (r.status != 0 || r.out.empty()) return std::nullopt;
  return r.out.substr(0, r.out.find('\n'));
}

RunResult screenshot(const std::string& display, const std::string& path) {
  return on_display(display, {"/usr/bin/import", "-window", "root", path});
}

bool request_window_close(const std::string& display, const std::string& window) {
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
  XCloseDisplay(d);
  return true;
}

std::vector<WindowIcon> window_icons(const std::string& display, const std::string& window) {
  std::vector<WindowIcon> icons;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return icons;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int got =
      XGetWindowProperty(d, std::stoul(window), XInternAtom(d, "_NET_WM_ICON", False), 0, 1L << 24,
                         False, XA_CARDINAL, &type, &format, &count, &after, &data);
  if (got == Success && data != nullptr && format == 32) {
    // Xlib hands 32-bit items over as longs: a width, a height, their product of pixels, again.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i + 2 <= count;) {
      WindowIcon icon{items[i], items[i + 1], {}};
      i += 2;
      if (icon.width == 0 || icon.width * icon.height > count - i) break;
      for (unsigned long p = 0; p < icon.width * icon.height; ++p)
        icon.argb.push_back(static_cast<std::uint32_t>(items[i + p]));
      i += icon.width * icon.height;
      icons.push_back(std::move(icon));
    }
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(d);
  return icons;
}

const WindowIcon& largest_icon(const std::vector<WindowIcon>& icons) {
  if (icons.empty()) throw std::invalid_argument("no icons to choose from");
  return *std::max_element(
      icons.begin(), icons.end(),
      [](const WindowIcon& a, const WindowIcon& b) { return a.width < b.width; });
}

}  // namespace flash_migration::testing

// The Wayland socket is tried with connect(): libwayland-client is no library this program links.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

#include "display_check.h"

namespace flash_migration::gui {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The value of a Qt option such as "-platform xcb" (Qt also takes it with two dashes).
std::optional<std::string> option(int argc, char** argv, std::string_view name) {
  for (int i = 1; i + 1 < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(1);
    if (arg.substr(1) == name && arg.starts_with("-")) return std::string(argv[i + 1]);
  }
  return std::nullopt;
}

// The platforms Qt will try, in order, each without its ":options": the -platform argument, else
// QT_QPA_PLATFORM, else Qt's own default here, which is X11 with Wayland first in a Wayland
// session.
std::vector<std::string> platforms(int argc, char** argv) {
  std::string list;
  if (auto given = option(argc, argv, "platform")) {
    list = *given;
  } else if (auto chosen = environment("QT_QPA_PLATFORM")) {
    list = *chosen;
  } else {
    const bool wayland_session =
        environment("WAYLAND_DISPLAY") || environment("XDG_SESSION_TYPE") == "wayland";
    list = wayland_session ? "wayland;xcb" : "xcb";
  }
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(';', start), list.size());
    const std::string entry = list.substr(start, end - start);
    names.push_back(entry.substr(0, entry.find(':')));
    start = end + 1;
  }
  return names;
}

bool is_wayland(const std::string& platform) { return platform.starts_with("wayland"); }

// Why no X display can be opened, or nullopt when one can; then `hold`, if given, keeps the
// connection.
std::optional<std::string> x_display_problem(int argc, char** argv, DisplayHold* hold) {
  std::optional<std::string> name = option(argc, argv, "display");
  if (!name) name = environment("DISPLAY");
  if (!name) return "DISPLAY is not set";
  // xcb_connect gives a connection to be disconnected even when it failed.
  DisplayHold connection(xcb_connect(name->c_str(), nullptr),
                         [](void* c) { xcb_disconnect(static_cast<xcb_connection_t*>(c)); });
  if (xcb_connection_has_error(static_cast<xcb_connection_t*>(connection.get())) != 0)
    return "the X display \"" + *name + "\" cannot be opened";
  if (hold != nullptr) *hold = std::move(connection);
  return std::nullopt;
}

// Why no Wayland compositor can be reached, or nullopt when one can. Its socket is the one a
// Wayland client connects to: WAYLAND_DISPLAY (or wayland-0) in XDG_RUNTIME_DIR, or the path
// WAYLAND_DISPLAY names.
std::optional<std::string> wayland_display_problem() {
  const std::string name = environment("WAYLAND_DISPLAY").value_or("wayland-0");
  std::string path = name;
  if (!name.starts_with("/")) {
    const std::optional<std::string> runtime = environment("XDG_RUNTIME_DIR");
    if (!runtime) return "XDG_RUNTIME_DIR is not set for the Wayland display \"" + name + "\"";
    path = *runtime + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return "the Wayland display \"" + name + "\" cannot be reached";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool reached =
      fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  if (reached) return std::nullopt;
  return "the Wayland display \"" + name + "\" cannot be reached";
}

}  // namespace

std::optional<std::string> missing_display(int argc, char** argv, DisplayHold* hold) {
  std::string problems;
  for (const std::string& platform : platforms(argc, argv)) {
    std::optional<std::string> problem;
    if (platform == "xcb") {
      problem = x_display_problem(argc, argv, hold);
    } else if (is_wayland(platform)) {
      problem = wayland_display_problem();
    } else {
      return std::nullopt;
    }
    if (!problem) return std::nullopt;
    problems += (problems.empty() ? "" : "; ") + *problem;
  }
  return problems;
}

}  // namespace flash_migration::gui

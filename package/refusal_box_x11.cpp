#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "refusal_box.h"

namespace flash_migration {
namespace {

// The calls of the machine's X library, looked up when a box is wanted: linking it would make the
// launcher fail to start on a machine without it, where the console package must still run.
struct Xlib {
  void* handle = nullptr;
  decltype(&XOpenDisplay) open_display;
  decltype(&XCloseDisplay) close_display;
  decltype(&XCreateSimpleWindow) create_window;
  decltype(&XStoreName) store_name;
  decltype(&XSelectInput) select_input;
  decltype(&XMapWindow) map_window;
  decltype(&XNextEvent) next_event;
  decltype(&XDrawString) draw_string;
  decltype(&XDrawRectangle) draw_rectangle;
  decltype(&XLoadQueryFont) load_query_font;
  decltype(&XTextWidth) text_width;
  decltype(&XCreateGC) create_gc;
  decltype(&XSetFont) set_font;
  decltype(&XInternAtom) intern_atom;
  decltype(&XSetWMProtocols) set_wm_protocols;
  decltype(&XLookupKeysym) lookup_keysym;
  decltype(&XSetWMNormalHints) set_normal_hints;
  decltype(&XFreeGC) free_gc;
  decltype(&XFreeFont) free_font;
  decltype(&XSync) sync;

  bool load() {
    handle = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
      ok = ok && fn != nullptr;
    };
    get(open_display, "XOpenDisplay");
    get(close_display, "XCloseDisplay");
    get(create_window, "XCreateSimpleWindow");
    get(store_name, "XStoreName");
    get(select_input, "XSelectInput");
    get(map_window, "XMapWindow");
    get(next_event, "XNextEvent");
    get(draw_string, "XDrawString");
    get(draw_rectangle, "XDrawRectangle");
    get(load_query_font, "XLoadQueryFont");
    get(text_width, "XTextWidth");
    get(create_gc, "XCreateGC");
    get(set_font, "XSetFont");
    get(intern_atom, "XInternAtom");
    get(set_wm_protocols, "XSetWMProtocols");
    get(lookup_keysym, "XLookupKeysym");
    get(set_normal_hints, "XSetWMNormalHints");
    get(free_gc, "XFreeGC");
    get(free_font, "XFreeFont");
    get(sync, "XSync");
    return ok;
  }
};

// The text in lines of at most `width` characters, broken at spaces where there are any. Bytes
// outside ASCII show as '?': the core X font has no UTF-8.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  std::string ascii(text);
  for (char& c : ascii) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\t') c = c == '\t' ? ' ' : '?';
  }
  std::vector<std::string> lines;
  std::string_view rest = ascii;
  while (!rest.empty()) {
    // A newline within the width ends the line there, and one at position 0 gives an empty line,
    // so blank lines in the text survive.
    std::size_t cut = rest.find('\n');
    if (cut == std::string_view::npos && rest.size() <= width) cut = rest.size();
    if (cut == std::string_view::npos || cut > width) {
      // Looks at width + 1 characters so that a word ending exactly at the limit still fits: with
      // width 64, a space at index 64 gives a full 64-character line. With no usable space the
      // word is cut hard; `width` must be at least 1 for that cut to make progress.
      cut = rest.substr(0, width + 1).rfind(' ');
      if (cut == std::string_view::npos || cut == 0) cut = std::min(width, rest.size());
    }
    lines.emplace_back(rest.substr(0, cut));
    rest.remove_prefix(cut);
    // Drops just the one separator the line broke at; a second newline stays and becomes a blank
    // line.
    if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n')) rest.remove_prefix(1);
  }
  return lines;
}

// Shows the box and waits for the user to close it, in the box's own process. Once the server
// has answered every request the box needs to show, one byte goes to `shown`.
void run_box(const std::string& title, const std::string& text, int shown) {
  Xlib x;
  if (!x.load()) return;
  Display* display = x.open_display(nullptr);
  if (display == nullptr) return;

  XFontStruct* font = x.load_query_font(display, "fixed");
  const int char_width = font != nullptr ? x.text_width(font, "M", 1) : 6;
  const int line_height = font != nullptr ? font->ascent + font->descent + 2 : 15;
  const int ascent = font != nullptr ? font->ascent : 11;
  const std::vector<std::string> lines = wrap(text, 64);
  std::size_t longest = 0;
  for (const std::string& l : lines) longest = std::max(longest, l.size());

  constexpr int kPadding = 16;
  const int button_width = 8 * char_width + 2 * kPadding;
  const int button_height = line_height + 12;
  const int width = std::max(static_cast<int>(longest) * char_width, button_width) + 2 * kPadding;
  const int height = static_cast<int>(lines.size()) * line_height + button_height + 3 * kPadding;
  const int screen = DefaultScreen(display);
  const Window window =
      x.create_window(display, RootWindow(display, screen), 0, 0, width, height, 1,
                      BlackPixel(display, screen), WhitePixel(display, screen));
  x.store_name(display, window, title.c_str());
  // A fixed size: the text is laid out once.
  XSizeHints hints{};
  hints.flags = PMinSize | PMaxSize;
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  x.set_normal_hints(display, window, &hints);
  Atom close_request = x.intern_atom(display, "WM_DELETE_WINDOW", False);
  x.set_wm_protocols(display, window, &close_request, 1);
  x.select_input(display, window, ExposureMask | KeyPressMask | ButtonPressMask);
  GC gc = x.create_gc(display, window, 0, nullptr);
  if (font != nullptr) x.set_font(display, gc, font->fid);
  x.map_window(display, window);
  x.sync(display, False);
  if (::write(shown, "s", 1) != 1) return;

  const int button_x = width - kPadding - button_width;
  const int button_y = height - kPadding - button_height;
  for (bool open = true; open;) {
    XEvent event;
    x.next_event(display, &event);
    switch (event.type) {
      case Expose:
        if (event.xexpose.count != 0) break;
        for (std::size_t i = 0; i < lines.size(); ++i) {
          x.draw_string(display, window, gc, kPadding,
                        kPadding + ascent + static_cast<int>(i) * line_height, lines[i].c_str(),
                        static_cast<int>(lines[i].size()));
        }
        x.draw_rectangle(display, window, gc, button_x, button_y, button_width, button_height);
        x.draw_string(display, window, gc, button_x + (button_width - 2 * char_width) / 2,
                      button_y + (button_height + ascent) / 2 - 1, "OK", 2);
        break;
      case KeyPress: {
        const KeySym key = x.lookup_keysym(&event.xkey, 0);
        open = !(key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space);
        break;
      }
      case ButtonPress:
        open = !(event.xbutton.x >= button_x && event.xbutton.x < button_x + button_width &&
                 event.xbutton.y >= button_y && event.xbutton.y < button_y + button_height);
        break;
      case ClientMessage:
        open = static_cast<Atom>(event.xclient.data.l[0]) != close_request;
        break;
      default:
        break;
    }
  }
  x.free_gc(display, gc);
  if (font != nullptr) x.free_font(display, font);
  // Closing the connection takes the window with it.
  x.close_display(display);
}

// How long a display may take to show the box: a server that accepts the connection and never
// answers (a stale ssh -X forwarding, say) must not hold the launcher, whose line is already on
// standard error.
constexpr std::chrono::milliseconds kShowWithin{5000};

}  // namespace

void show_refusal_box(const std::string& title, const std::string& text) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0' && std::string_view(platform) != "xcb") return;
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') return;
  int shown[2];
  if (::pipe2(shown, O_CLOEXEC) != 0) return;
  // The box runs in a process of its own, which can be given up on whatever the X library waits
  // for; it goes when the launcher goes, by a signal too.
  const pid_t launcher = ::getpid();
  const pid_t box = ::fork();
  if (box == 0) {
    ::close(shown[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != launcher) ::_exit(0);
    // Signals as a program gets them: the launcher's handlers are its own.
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction current {};
      if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN &&
          current.sa_handler != SIG_DFL) {
        ::signal(sig, SIG_DFL);
      }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    run_box(title, text, shown[1]);
    ::_exit(0);
  }
  ::close(shown[1]);
  if (box < 0) {
    ::close(shown[0]);
    return;
  }
  // Shown within the time, the box stays until the user closes it; otherwise it is given up.
  bool up = false;
  for (const auto until = std::chrono::steady_clock::now() + kShowWithin;;) {
    struct pollfd wait_for {
      shown[0], POLLIN, 0
    };
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    const int n = left > 0 ? ::poll(&wait_for, 1, static_cast<int>(left)) : 0;
    if (n < 0 && errno == EINTR) continue;
    char byte;
    up = n > 0 && ::read(shown[0], &byte, 1) == 1;
    break;
  }
  ::close(shown[0]);
  if (!up) ::kill(box, SIGKILL);
  while (::waitpid(box, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace flash_migration

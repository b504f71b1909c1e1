// The desktop package as a technician starts it, offscreen, with a hand preloaded into the real
// program that clicks Start Migration, answers Yes, closes the result box and then the window
// (gui_hand.cpp). Same folder as for the console package: a copy of the single file, a failing
// esptool first on PATH, the stand-in serial ports, a temporary directory of its own.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "built_programs.h"
#include "hand_preload.h"
#include "hidden_libraries.h"
#include "limited_child.h"
#include "run_program.h"
#include "sanitized.h"
#include "silent_x_server.h"
#include "technician.h"
#include "test_package.h"
#include "tool_log.h"
#include "virtual_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace flash_migration::testing {
namespace {

class GuiTechnician : public Technician {
 public:
  GuiTechnician() : Technician(PACKAGED_GUI) {}

  std::string hand_log() const { return box().dir().at("boxes.log"); }
  // The boxes the hand saw, one "<icon>\t<title>\t<text>" line each.
  std::vector<std::string> boxes() const {
    if (!fs::exists(hand_log())) return {};
    return lines(read_file(hand_log()));
  }

  RunOptions gui_options(const std::string& close_when = "") const {
    RunOptions o = options();
    o.env = with_preloaded_hand(std::move(o.env), box().dir(),
                                {.log = hand_log(), .close_when = close_when});
    return o;
  }

  // gui_options() on the X display `display`, with Qt's platform `platform`, or Qt's own choice
  // where that is none (which is where the launcher's box shows too).
  RunOptions display_options(const std::string& display,
                             const std::optional<std::string>& platform) const {
    RunOptions o = gui_options();
    for (auto& change : o.env) {
      if (change.name == "QT_QPA_PLATFORM") change.value = platform;
    }
    o.env.push_back({"DISPLAY", display});
    return o;
  }
};

std::string title_of(const std::string& box_line) {
  std::size_t tab = box_line.find('\t');
  return box_line.substr(0, box_line.find('\t', tab + 1));
}

TEST(PackagedGui, RunsWithItsOwnToolAndImagesAndRemovesThemWhenClosed) {
  GuiTechnician t;
  RunningProgram program = start_program(t.gui_options());
  std::optional<RunResult> r = program.wait_for(120s);
  ASSERT_TRUE(r.has_value()) << "still running; boxes seen: " << t.boxes().size();
  EXPECT_EQ(r->status, 0) << r->err;

  std::vector<std::string> boxes = t.boxes();
  ASSERT_EQ(boxes.size(), 2u) << r->err;
  EXPECT_EQ(title_of(boxes[0]), "question\tConfirm Migration");
  EXPECT_EQ(title_of(boxes[1]), "information\tVelmora Migration") << boxes[1];

  std::vector<ToolCall> calls = t.box().tool_calls();
  ASSERT_EQ(calls.size(), 10u);  // probe, erase, four writes, four verifies
  std::string dir = unpack_dir_of(calls);
  EXPECT_EQ(fs::path(dir).parent_path(), fs::path(t.tmp()));
  EXPECT_EQ(calls[0].exe_dir_mode, "0700");
  EXPECT_TRUE(calls[0].exe_dir_owned);
  EXPECT_EQ(calls[5].args.back(), dir + "/firmware.bin");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
}

// Closing the window ends the desktop program at once and leaves its tool running; the directory
// the tool runs from stays until the tool has ended too, and only then goes with the launcher.
TEST(PackagedGui, ClosingMidRunLeavesTheToolRunningAndItsDirectoryUntilItEnds) {
  GuiTechnician t;
  const std::string pidfile = t.box().dir().at("tool.pid");
  t.box().set_script({"0", "pidfile " + pidfile + " sleep 30000 0"});  // the erase hangs
  RunningProgram program = start_program(t.gui_options(pidfile));
  pid_t tool = wait_for_tool(pidfile);
  const std::string dir = unpack_dir_of(t.box().tool_calls());
  ASSERT_FALSE(dir.empty());
  // The desktop program has ended and been reaped once the tool is the launcher's only child.
  ASSERT_TRUE(
      wait_until([&] { return children_of(program.pid()) == std::vector<pid_t>{tool}; }, 60s))
      << "the tool did not become the launcher's child";
  EXPECT_FALSE(program.wait_for(500ms).has_value()) << "the launcher ended while the tool ran";
  EXPECT_TRUE(fs::exists(dir + "/esptool"));

  end_tool(tool);
  std::optional<RunResult> r = program.wait_for(60s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 0) << r->err;
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
}

// The launcher's address space at its peak, read while its program runs with the tool's probe
// held: within the launchers' goal (64 MB), and less than the program's own, so that the package
// starts under any address-space limit (ulimit -v) the program itself starts under.
TEST(PackagedGui, ItsLauncherTakesLessAddressSpaceThanItsProgram) {
  if (kSanitized) GTEST_SKIP() << "a sanitized launcher reserves terabytes of address space";
  GuiTechnician t;
  const std::string pidfile = t.box().dir().at("tool.pid");
  const std::string close = t.box().dir().at("close");
  t.box().set_script({"pidfile " + pidfile + " sleep 30000 0"});  // the probe hangs
  RunningProgram run = start_program(t.gui_options(close));
  const pid_t tool = wait_for_tool(pidfile);
  const std::vector<pid_t> children = children_of(run.pid());
  ASSERT_EQ(children.size(), 1u);
  const std::uint64_t launcher = proc_status_bytes(run.pid(), "VmPeak");
  const std::uint64_t program = proc_status_bytes(children[0], "VmPeak");
  write_file(close, "");
  end_tool(tool);
  ASSERT_TRUE(run.wait_for(60s).has_value());
  EXPECT_GT(launcher, 0u);
  EXPECT_LE(launcher, kLauncherAddressSpaceGoal);
  EXPECT_LT(launcher, program) << "the launcher's peak, and its program's";
  EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
}

// Started where no session bus runs (under sudo, su or ssh -X), the desktop program's D-Bus starts
// dbus-launch --autolaunch, which leaves a daemon running that runs only the system's files. The
// launcher ends with the program all the same, removes the folder, and leaves the daemon running.
TEST(PackagedGui, ASessionBusItsProgramStartedIsLeftRunningAndTheFolderGoes) {
  if (fs::exists("/usr/bin/dbus-launch")) {
    // The D-Bus library runs that one first, the stand-in only where it is missing (as in CI).
    GTEST_SKIP() << "this system's own dbus-launch would start a bus";
  }
  VirtualDisplay display;
  GuiTechnician t;
  fs::copy_file(DBUS_LAUNCH_STANDIN, t.box().bin_dir() + "/dbus-launch");
  const std::string daemon_pidfile = t.box().dir().at("bus.pid");
  const std::string shown = t.box().dir().at("shown");
  RunOptions o = t.display_options(display.name(), "xcb");
  o.env.push_back({"DBUS_SESSION_BUS_ADDRESS", std::nullopt});
  o.env.push_back({"DBUS_LAUNCH_STANDIN_PIDFILE", daemon_pidfile});
  // The hand notes the window's first paint and closes it.
  o.env.push_back({"GUI_HAND_SHOWN_FILE", shown});
  RunningProgram program = start_program(o);
  const std::optional<RunResult> r = program.wait_for(60s);
  pid_t daemon = 0;
  if (fs::exists(daemon_pidfile)) daemon = std::stoi(read_file(daemon_pidfile));
  // It left its parent's group: ended here, whatever the test finds.
  const bool daemon_ran = daemon > 0 && process_running(daemon);
  if (daemon > 0) ::kill(daemon, SIGKILL);
  ASSERT_TRUE(r.has_value()) << "the launcher waits; the bus daemon started: " << (daemon > 0);
  EXPECT_EQ(r->status, 0) << r->err;
  EXPECT_TRUE(fs::exists(shown)) << "the window was never painted";
  EXPECT_GT(daemon, 0) << "the program started no bus";
  EXPECT_TRUE(daemon_ran) << "the bus daemon was ended";
  EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
}

const char* const kRefusalLine =
    "flash_migration: refused package entry \"../escaped.txt\": it climbs out of the unpack "
    "directory";

// The desktop package's own launcher with an archive that climbs out of its directory.
void write_refused_package(const Technician& t) {
  PackageParts parts = split_package(read_file(PACKAGED_GUI));
  write_file_with_mode(
      t.package(),
      make_package(parts.program,
                   make_tar({file("esptool", "#!/bin/sh\n", 0755), file("../escaped.txt", "x")}),
                   2));
}

TEST(PackagedGui, ARefusedPackageSaysWhyAndLeavesNothing) {
  GuiTechnician t;
  write_refused_package(t);
  RunningProgram program = start_program(t.gui_options());
  std::optional<RunResult> r = program.wait_for(60s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 4);  // damaged
  EXPECT_EQ(r->err, std::string(kRefusalLine) + "\n");
  EXPECT_EQ(t.box().tool_calls().size(), 0u);
  EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
}

// On a machine with only the base system, offscreen: a whole run with every library and plugin
// the package carries taken away from the system. The plain program cannot start there.
TEST(PackagedGui, RunsWhereTheSystemHasNoneOfItsLibraries) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding the system's libraries needs the administrator";
  const std::vector<std::string> hidden =
      system_copies(PACKAGED_GUI, split_list(SYSTEM_QT_PLUGINS));
  const std::vector<std::string> carried = carried_libraries(PACKAGED_GUI);
  for (const char* needed : {"libQt6Widgets.so.6", "libQt6XcbQpa.so.6", "libicuuc.so.72",
                             "libxcb-icccm.so.4", "libserialport.so.0", "libQt6Gui.so.6"}) {
    EXPECT_NE(std::find(carried.begin(), carried.end(), needed), carried.end()) << needed;
  }
  // Boost.Stacktrace is linked into the program, so that the .deb needs no versioned Boost.
  for (const std::string& name : carried) EXPECT_FALSE(name.starts_with("libboost")) << name;

  GuiTechnician t;
  RunOptions o = t.gui_options();
  o.argv = hiding(hidden, o.argv);
  RunningProgram program = start_program(o);
  std::optional<RunResult> r = program.wait_for(120s);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->status, 0) << r->err;
  const std::vector<std::string> boxes = t.boxes();
  ASSERT_EQ(boxes.size(), 2u) << r->err;
  EXPECT_EQ(title_of(boxes[1]), "information\tVelmora Migration");
  EXPECT_EQ(t.box().tool_calls().size(), 10u);
  EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});

  o.argv = hiding(hidden, {t.box().install_program(PLAIN_GUI)});
  RunResult plain = run_program(o);
  EXPECT_EQ(plain.status, 127);
  EXPECT_NE(plain.err.find("error while loading shared libraries"), std::string::npos) << plain.err;
}

// The same, on a real (virtual) X display through the xcb plugin: the window is shown.
TEST(PackagedGui, ShowsItsWindowOnAnXDisplayWhereTheSystemHasNoneOfItsLibraries) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding the system's libraries needs the administrator";
  VirtualDisplay display;
  GuiTechnician t;
  RunOptions o = t.display_options(display.name(), "xcb");
  for (auto& change : o.env) {
    if (change.name == "LD_PRELOAD") change.value = serialport_standin();
  }
  o.argv = hiding(system_copies(PACKAGED_GUI, split_list(SYSTEM_QT_PLUGINS)), o.argv);
  RunningProgram program = start_program(o);

  const std::optional<std::string> found =
      wait_for_window(display.name(), "^Velmora Legacy to Dravon Migration Tool$");
  EXPECT_TRUE(found.has_value()) << program.err_so_far();

  program.signal(SIGTERM);
  std::optional<RunResult> r = program.wait_for(60s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 128 + SIGTERM) << r->err;
  EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
}

// Started from a file manager there is no terminal for the line: on a display the launcher
// shows it in a box of its own, and ends once the technician has closed it.
TEST(PackagedGui, ARefusedPackageSaysWhyInABoxOnTheDisplay) {
  VirtualDisplay display;
  GuiTechnician t;
  write_refused_package(t);
  RunOptions o = t.display_options(display.name(), std::nullopt);
  RunningProgram program = start_program(o);

  const std::optional<std::string> found = wait_for_window(display.name(), "^Velmora Migration$");
  ASSERT_TRUE(found.has_value()) << program.err_so_far();
  // Still open: the launcher waits for the technician.
  EXPECT_FALSE(program.wait_for(300ms).has_value());

  // Its status says nothing: xdotool looks for the window again after the key, and it is gone.
  on_display(display.name(), {"/usr/bin/xdotool", "key", "--window", *found, "Return"});
  std::optional<RunResult> r = program.wait_for(60s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 4);
  EXPECT_EQ(r->err, std::string(kRefusalLine) + "\n");
  EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
}

// The desktop package's own launcher with a program that cannot start (its interpreter is
// missing): refused with status 3 once the folder it made is gone again.
void write_unstartable_package(const Technician& t) {
  PackageParts parts = split_package(read_file(PACKAGED_GUI));
  const std::vector<TarEntry> entries = {
      file("esptool", "#!/bin/sh\n", 0755),
      {".flash_migration/", TarEntry::Kind::kFolder},
      file(".flash_migration/flash_migration_gui", "#!/nonexistent/interpreter\n", 0755),
  };
  write_file_with_mode(t.package(), make_package(parts.program, make_tar(entries), entries.size()));
}

// What the launcher says when it cannot start the program of write_unstartable_package(), whose
// unpack folder lies in `tmp`.
bool is_unstartable_line(const std::string& err, const std::string& tmp) {
  const std::string start =
      "flash_migration: cannot start the package's program " + fs::canonical(tmp).string() + "/";
  return err.starts_with(start) &&
         err.ends_with("/.flash_migration/flash_migration_gui: No such file or directory\n");
}

// An X server that takes the box's connection and never answers: the launcher, whose line is on
// standard error already, gives the box up after a few seconds and ends with its status.
TEST(PackagedGui, ARefusalBoxGivesUpOnADisplayThatNeverAnswers) {
  SilentXServer x;
  GuiTechnician t;
  write_refused_package(t);
  RunOptions o = t.display_options(x.name(), std::nullopt);
  RunningProgram program = start_program(o);
  const std::optional<RunResult> r = program.wait_for(60s);
  ASSERT_TRUE(r.has_value()) << "the box still waits for the display";
  EXPECT_EQ(r->status, 4);
  EXPECT_EQ(r->err, std::string(kRefusalLine) + "\n");
  EXPECT_GE(x.connections(), 1) << "the box never asked the display";
  EXPECT_GE(r->elapsed, 4.0) << "the box did not wait for the display";
  EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
}

// A stop while the box waits for a display ends the launcher at once, as the signal would any
// program, with nothing left behind: for a damaged package, and for a program that cannot start,
// whose folder has been made and removed.
TEST(PackagedGui, AStopWhileTheRefusalBoxWaitsEndsTheLauncher) {
  static const struct {
    const char* what;
    void (*write)(const Technician&);
    int sig;
  } cases[] = {
      {"a damaged package, Ctrl-C", write_refused_package, SIGINT},
      {"a damaged package, SIGTERM", write_refused_package, SIGTERM},
      {"a program that cannot start, Ctrl-C", write_unstartable_package, SIGINT},
      {"a program that cannot start, SIGTERM", write_unstartable_package, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SilentXServer x;
    GuiTechnician t;
    c.write(t);
    RunOptions o = t.display_options(x.name(), std::nullopt);
    RunningProgram program = start_program(o);
    // The line is out and the box waits for the display.
    ASSERT_TRUE(wait_until(
        [&] { return x.connections() >= 1 && program.err_so_far().ends_with("\n"); }, 30s))
        << program.err_so_far();
    program.signal(c.sig);
    const std::optional<RunResult> r = program.wait_for(30s);
    ASSERT_TRUE(r.has_value()) << "the launcher took no notice of the stop";
    EXPECT_EQ(r->status, 128 + c.sig) << r->err;
    if (c.write == write_refused_package) {
      EXPECT_EQ(r->err, std::string(kRefusalLine) + "\n");
    } else {
      EXPECT_TRUE(is_unstartable_line(r->err, t.tmp())) << r->err;
    }
    EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
  }
}

TEST(PackagedGui, ASignalWhileItUnpacksLeavesNothingBehind) {
  GuiTechnician t;
  std::optional<RunResult> r = signal_while_unpacking(t.gui_options(), t.tmp(), SIGTERM, [&] {
    fs::remove(t.box().tool_log_path());
    fs::remove(t.hand_log());
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 128 + SIGTERM) << r->err;
  EXPECT_EQ(t.boxes(), std::vector<std::string>{});
  EXPECT_EQ(t.box().tool_calls().size(), 0u);
  EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
}

}  // namespace
}  // namespace flash_migration::testing

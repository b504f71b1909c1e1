// The packages on bare Debian systems, as a technician meets them: minimal Debian 11 and 12 roots
// (made by debian_root.sh with only the libraries the desktop package leaves to the host), each
// run by in_debian_root.sh in a private mount namespace with a fresh sticky /tmp, as an
// unprivileged user, with the package's own libserialport reading a small fake /sys that shows one
// CP2102 bridge, and nothing preloaded. The desktop package runs on an Xvfb display of the test's
// own, driven with xdotool as a person would; a screenshot of each window a test sees is kept in
// the build tree.
//
// Debian 12 runs whole migrations. Debian 11 (glibc 2.31) is too old for both packages, and
// Debian 12 without libopengl0 lacks a library the desktop package leaves to the host: there the
// launcher must say so in one plain line (and in a box, on a display), end with the status for
// "cannot start on this system" and leave nothing in /tmp. For that the launcher itself must run
// on Debian 11: a damaged package is refused there too, and the answers its link gives in place of
// C library calls newer than glibc 2.17 pass their own tests there.
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "package_format.h"
#include "run_program.h"
#include "temp_dir.h"
#include "tool_log.h"
#include "virtual_display.h"

using namespace std::chrono_literals;

namespace flash_migration::testing {
namespace {

// The launcher's status for a package that cannot start on this system.
constexpr int kCannotStartHere = 3;

const std::string kConsole = PACKAGED_CONSOLE;
const std::string kDesktop = PACKAGED_GUI;
const std::string kMainWindow = "^Velmora Legacy to Dravon Migration Tool$";
const std::string kBoxTitle = "^Velmora Migration$";

// One start of a package inside a root.
struct Start {
  std::string suite;                 // "bullseye" (Debian 11) or "bookworm" (Debian 12)
  std::string package;               // kConsole or kDesktop
  std::vector<std::string> without;  // Debian packages taken away first
  std::string display;               // empty: no display
};

// What the run leaves in the user's ~/out: the tool's log and the list of what stayed in /tmp.
class Outcome {
 public:
  Outcome() = default;
  std::string folder() const { return out_.path(); }
  std::vector<ToolCall> tool_calls() const { return read_tool_log(out_.at("tool.log")); }
  std::string left_in_tmp() const { return read_file(out_.at("tmp_left")); }

 private:
  TempDir out_{"fm-debootstrap"};
};

RunOptions in_root(const Start& s, const Outcome& outcome) {
  std::vector<std::string> argv = {IN_DEBIAN_ROOT};
  for (const std::string& name : s.without) argv.insert(argv.end(), {"--without", name});
  if (!s.display.empty()) argv.insert(argv.end(), {"--display", s.display});
  argv.insert(argv.end(), {"--env", "ESPTOOL_STANDIN_LOG=/home/tech/out/tool.log", "--env",
                           "ESPTOOL_STANDIN_QUIET=1"});
  argv.insert(argv.end(), {std::string(DEBIAN_ROOTS) + "/" + s.suite, s.package, outcome.folder()});
  return {.argv = argv};
}

// ---- The display, driven as a person would ----

// Keeps the whole screen as build/.../screenshots/<name>.png, for a person to look at.
void keep_screen(const std::string& display, const std::string& name) {
  RunResult r = screenshot(display, std::string(SCREENSHOT_DIR) + "/" + name + ".png");
  EXPECT_EQ(r.status, 0) << r.err;
}

std::string test_name() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

// ---- Debian 12: whole migrations ----

// The calls of one whole run, probe to last verification, all from the package's own tool.
void expect_whole_run(const std::vector<ToolCall>& calls) {
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--chip", "auto", "--port", "/dev/ttyUSB0",
                                                     "--baud", "115200", "flash-id"}));
  EXPECT_EQ(calls[1].args.back(), "erase_flash");
  for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(calls[i].args[4], "write_flash") << calls[i];
  for (std::size_t i = 6; i < 10; ++i) EXPECT_EQ(calls[i].args[4], "verify_flash") << calls[i];
  for (const ToolCall& call : calls) {
    EXPECT_TRUE(call.argv0.starts_with("/tmp/flash_migration-")) << call;
    EXPECT_EQ(call.exe_dir_mode, "0700") << call;
    EXPECT_EQ(call.cwd, "/home/tech") << call;
  }
}

class ConsoleOnDebian12 : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ConsoleOnDebian12, RunsAWholeMigrationAndLeavesNothingInTmp) {
  Outcome outcome;
  RunResult r = run_program(in_root({"bookworm", kConsole, GetParam(), ""}, outcome));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("/dev/ttyUSB0 (CP2102 USB to UART Bridge Controller"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Migration flash completed successfully."), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  expect_whole_run(outcome.tool_calls());
  EXPECT_EQ(outcome.left_in_tmp(), "");
}

// The console package needs no graphics library: a system without libopengl0 runs it as well.
INSTANTIATE_TEST_SUITE_P(Systems, ConsoleOnDebian12,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"libopengl0"}),
                         [](const auto& info) {
                           return info.param.empty() ? std::string("Whole")
                                                     : std::string("WithoutLibopengl0");
                         });

TEST(DesktopOnDebian12, RunsAWholeMigrationOnXvfbAndLeavesNothingInTmp) {
  VirtualDisplay display;
  Outcome outcome;
  RunningProgram program =
      start_program(in_root({"bookworm", kDesktop, {}, display.name()}, outcome));

  const std::optional<std::string> window = wait_for_window(display.name(), kMainWindow);
  ASSERT_TRUE(window.has_value()) << program.err_so_far();
  // The button sits at the right end of the top row.
  RunResult geometry =
      on_display(display.name(), {"/usr/bin/xdotool", "getwindowgeometry", "--shell", *window});
  const std::size_t at = geometry.out.find("WIDTH=");
  ASSERT_NE(at, std::string::npos) << geometry.out;
  const int width = std::stoi(geometry.out.substr(at + 6));
  on_display(display.name(), {"/usr/bin/xdotool", "mousemove", "--window", *window,
                              std::to_string(width - 60), "28", "click", "1"});

  ASSERT_TRUE(wait_for_window(display.name(), "^Confirm Migration$").has_value());
  on_display(display.name(), {"/usr/bin/xdotool", "key", "Return"});  // Yes is the default
  const std::optional<std::string> result = wait_for_window(display.name(), kBoxTitle);
  ASSERT_TRUE(result.has_value()) << program.err_so_far();
  keep_screen(display.name(), test_name());
  EXPECT_TRUE(request_window_close(display.name(), *result));
  EXPECT_TRUE(request_window_close(display.name(), *window));

  std::optional<RunResult> r = program.wait_for(60s);
  ASSERT_TRUE(r.has_value()) << "still running after its window was closed";
  EXPECT_EQ(r->status, 0) << r->err;
  expect_whole_run(outcome.tool_calls());
  EXPECT_EQ(outcome.left_in_tmp(), "");
}

// ---- The launcher on the older system ----

// The launcher must run on Debian 11 to explain anything there: its C++ runtime, linked in, has
// to start, throw and catch over glibc 2.31. A damaged package takes it through all of that
// (reading, the digest, a refusal thrown deep inside) without depending on what the system lacks.
TEST(LauncherOnDebian11, RefusesADamagedPackageInOneLineWithItsStatus) {
  TempDir dir;
  std::string bytes = read_file(kConsole);
  // A bit in the middle of the payload: the launcher's own code stays whole.
  const auto trailer = decode_trailer(
      std::string_view(bytes).substr(bytes.size() - PACKAGE_TRAILER_SIZE), bytes.size());
  ASSERT_TRUE(trailer.has_value());
  bytes[trailer->archive_offset + trailer->archive_length / 2] ^= 0x01;
  const std::string damaged = dir.write_file("flash_migration", bytes);

  Outcome outcome;
  RunResult r = run_program(in_root({"bullseye", damaged, {}, ""}, outcome));
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("flash_migration: damaged package")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line:\n" << r.err;
  EXPECT_TRUE(outcome.tool_calls().empty());
  EXPECT_EQ(outcome.left_in_tmp(), "");
}

// The answers the launchers' link gives in place of C library calls newer than 2.17, on a glibc
// older than the build's: their own tests, linked the same way, run inside the root.
TEST(LauncherOnDebian11, TheGlibcFloorsAnswersWorkThere) {
  Outcome outcome;
  RunResult r = run_program(in_root({"bullseye", GLIBC_FLOOR_TEST, {}, ""}, outcome));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
  EXPECT_EQ(outcome.left_in_tmp(), "");
}

// ---- Systems a package cannot start on ----

struct Refusal {
  const char* name;
  Start start;
  bool box;                 // a display is there: the line shows in a box too
  std::string line_starts;  // the line on standard error
  std::string line_ends;
};

// GoogleTest names the row in a failure by this, not by its bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class CannotStartHere : public ::testing::TestWithParam<Refusal> {};

TEST_P(CannotStartHere, SaysWhatIsMissingInOneLineEndsWithItsStatusAndLeavesNothing) {
  const Refusal& c = GetParam();
  std::optional<VirtualDisplay> display;
  Start start = c.start;
  if (c.box) {
    display.emplace();
    start.display = display->name();
  }
  Outcome outcome;
  RunningProgram program = start_program(in_root(start, outcome));
  if (c.box) {
    const std::optional<std::string> box = wait_for_window(display->name(), kBoxTitle);
    ASSERT_TRUE(box.has_value()) << "no box; the package said: " << program.err_so_far();
    keep_screen(display->name(), test_name());
    EXPECT_TRUE(request_window_close(display->name(), *box));
  }
  std::optional<RunResult> r = program.wait_for(60s);
  ASSERT_TRUE(r.has_value()) << "still running";

  EXPECT_EQ(r->status, kCannotStartHere) << r->err;
  EXPECT_EQ(r->out, "");
  ASSERT_EQ(r->err.find('\n'), r->err.size() - 1) << "not one line:\n" << r->err;
  EXPECT_TRUE(r->err.starts_with(c.line_starts)) << r->err;
  EXPECT_TRUE(r->err.ends_with(c.line_ends + "\n")) << r->err;
  EXPECT_TRUE(outcome.tool_calls().empty());
  EXPECT_EQ(outcome.left_in_tmp(), "");
}

const std::string kOldGlibc =
    "flash_migration: needs glibc 2.35 or newer, as in Ubuntu 22.04 or "
    "Debian 12; this system has 2.31";
const std::string kNoOpenGL =
    "flash_migration: needs the library libOpenGL.so.0 (Debian and Ubuntu package libopengl0)";

INSTANTIATE_TEST_SUITE_P(
    Systems, CannotStartHere,
    ::testing::Values(Refusal{"ConsoleOnDebian11",
                              {"bullseye", kConsole, {}, ""},
                              false,
                              "flash_migration: needs glibc 2.34 or newer",
                              "; this system has 2.31"},
                      Refusal{
                          "DesktopOnDebian11", {"bullseye", kDesktop, {}, ""}, true, kOldGlibc, ""},
                      Refusal{"DesktopOnDebian11WithoutDisplay",
                              {"bullseye", kDesktop, {}, ""},
                              false,
                              kOldGlibc,
                              ""},
                      Refusal{"DesktopOnDebian12WithoutLibopengl0",
                              {"bookworm", kDesktop, {"libopengl0"}, ""},
                              true,
                              kNoOpenGL,
                              ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace flash_migration::testing

// The .deb on a bare Debian 12, the root the debootstrap phase makes (debian_root.sh), in one run
// of deb_on_debian.sh inside it (in_debian_root.sh --run): an administrator installs the .deb with
// apt-get, its dependencies from Debian's archive; the technician `tech` runs the console program
// from /usr/bin on the fake CP2102N bridge with a decoy esptool on PATH, and opens the desktop
// program on an Xvfb of this test's own, which the test looks at and closes as a person would;
// `udevadm test` shows what the rule gives that bridge; then apt-get remove and purge. One install
// serves every test here: the binary runs as one CTest test, its run made once for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "deb_lists.h"
#include "files.h"
#include "run_program.h"
#include "temp_dir.h"
#include "tool_log.h"
#include "virtual_display.h"

using namespace std::chrono_literals;

namespace flash_migration::testing {
namespace {

const std::string kInstalled = INSTALLED_DIR;
const std::string kMainWindow = "^Velmora Legacy to Dravon Migration Tool$";

// Keeps `icon` as a PNG for a person to look at: a PAM file, which ImageMagick turns into one.
void keep_icon(const WindowIcon& icon, const std::string& png) {
  const std::string pam = png + ".pam";
  {
    std::ofstream f(pam, std::ios::binary);
    f << "P7\nWIDTH " << icon.width << "\nHEIGHT " << icon.height
      << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (std::uint32_t p : icon.argb) {
      const char rgba[4] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8),
                            static_cast<char>(p), static_cast<char>(p >> 24)};
      f.write(rgba, 4);
    }
  }
  RunResult r = run_program({.argv = {"/usr/bin/convert", pam, png}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::filesystem::remove(pam);
}

// What the one run inside the root left for the tests, and what the test saw on its display.
struct DebRun {
  TempDir out{"fm-deb-on-debian"};
  std::optional<RunResult> result;
  bool window_shown = false;
  std::vector<WindowIcon> icons;

  std::string read(const std::string& name) const {
    const std::string path = out.at(name);
    return std::filesystem::exists(path) ? read_file(path) : "";
  }
  // A step's status, or -1 when the step did not run.
  int status(const std::string& step) const {
    const std::string text = read(step + ".status");
    return text.empty() ? -1 : std::stoi(text);
  }
  std::string said(const std::string& step) const {
    return "\n" + step + " said:\n" + read(step + ".out") + read(step + ".err");
  }
};

class DebOnDebian12 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new DebRun;
    VirtualDisplay display;
    // A window manager draws the title bar and the task bar, with the icon the window gives it, for
    // the screenshot a person looks at; its settings in a home of its own.
    TempDir wm_home{"fm-deb-wm"};
    RunningProgram wm =
        start_program({.argv = {"/usr/bin/icewm"},
                       .env = {{"DISPLAY", display.name()}, {"HOME", wm_home.path()}},
                       .null_stdout = true,
                       .null_stderr = true});
    RunningProgram script = start_program(
        {.argv = {IN_DEBIAN_ROOT, "--run", DEB_ON_DEBIAN, "--apt-cache", APT_CACHE,
                  "--bridge-product", "CP2102N USB to UART Bridge Controller", "--display",
                  display.name(), "--env", "ESPTOOL_STANDIN_LOG=/home/tech/out/tool.log", "--env",
                  "ESPTOOL_STANDIN_QUIET=1", std::string(DEBIAN_ROOTS) + "/bookworm", DEB_FILE,
                  run_->out.path()}});
    // The install comes first: with a cold cache, Qt and the rest come from Debian's archive.
    const auto give_up = std::chrono::steady_clock::now() + 20min;
    while (!std::filesystem::exists(run_->out.at("gui.started")) &&
           !script.wait_for(0ms).has_value() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(500ms);
    }
    const std::optional<std::string> found = wait_for_window(display.name(), kMainWindow);
    if (found) {
      const std::string window = *found;
      run_->window_shown = true;
      run_->icons = window_icons(display.name(), window);
      std::this_thread::sleep_for(1s);  // for the picture only: the window manager frames it
      const std::string shots = SCREENSHOT_DIR;
      screenshot(display.name(), shots + "/DebOnDebian12.png");
      if (!run_->icons.empty()) {
        keep_icon(largest_icon(run_->icons), shots + "/DebOnDebian12_window_icon.png");
      }
      request_window_close(display.name(), window);
    }
    run_->result = script.wait_for(15min);
  }

  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(run_->result.has_value()) << "the run in the root did not end";
    ASSERT_EQ(run_->result->status, 0) << run_->result->out << run_->result->err;
  }

  static DebRun* run_;
};

DebRun* DebOnDebian12::run_ = nullptr;

TEST_F(DebOnDebian12, InstallsWithItsDependenciesFromDebiansArchive) {
  EXPECT_EQ(run_->status("update"), 0) << run_->said("update");
  EXPECT_EQ(run_->status("dependencies"), 0) << run_->said("dependencies");
  EXPECT_EQ(run_->status("install"), 0) << run_->said("install");
  const std::vector<std::string> files = lines(run_->read("files.out"));
  for (const std::string& path : std::vector<std::string>{
           "/usr/bin/flash_migration", "/usr/bin/flash_migration_gui", kInstalled + "/esptool",
           "/usr/lib/udev/rules.d/60-flash-migration.rules",
           "/usr/share/icons/hicolor/48x48/apps/" + std::string(APP_ID) + ".png"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), path), files.end()) << path;
  }
}

// Started by its link in /usr/bin, the program finds its files beside the link's target and runs
// the esptool there, not the decoy first on the user's PATH.
TEST_F(DebOnDebian12, TheConsoleProgramFromUsrBinRunsAWholeMigrationWithTheFilesBesideItsTarget) {
  EXPECT_EQ(run_->status("console"), 0) << run_->said("console");
  const std::string out = run_->read("console.out");
  EXPECT_NE(out.find("/dev/ttyUSB0 (CP2102N USB to UART Bridge Controller"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Target: Velmora Legacy to Dravon Migration Tool installed-1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Migration flash completed successfully."), std::string::npos) << out;
  EXPECT_EQ(run_->read("console.err"), "");

  const std::vector<ToolCall> calls = read_tool_log(run_->out.at("tool.log"));
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0].args.back(), "flash-id");
  EXPECT_EQ(calls[1].args.back(), "erase_flash");
  const char* images[] = {"bootloader.bin", "partitions.bin", "boot_app0.bin", "firmware.bin"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[2 + i].args[4], "write_flash") << calls[2 + i];
    EXPECT_EQ(calls[2 + i].args.back(), kInstalled + "/" + images[i]) << calls[2 + i];
    EXPECT_EQ(calls[6 + i].args[4], "verify_flash") << calls[6 + i];
    EXPECT_EQ(calls[6 + i].args.back(), kInstalled + "/" + images[i]) << calls[6 + i];
  }
  for (const ToolCall& call : calls) {
    EXPECT_EQ(call.argv0, kInstalled + "/esptool") << call;
    EXPECT_EQ(call.cwd, "/home/tech") << call;
  }
}

TEST_F(DebOnDebian12, TheDesktopProgramShowsItsWindowWithItsIcon) {
  EXPECT_TRUE(run_->window_shown) << run_->said("gui");
  ASSERT_FALSE(run_->icons.empty()) << "the window has no icon";
  for (const WindowIcon& icon : run_->icons) {
    EXPECT_EQ(icon.width, icon.height);
    // Something to see: not every pixel transparent.
    EXPECT_TRUE(std::any_of(icon.argb.begin(), icon.argb.end(), [](std::uint32_t p) {
      return (p >> 24) != 0;
    })) << icon.width;
  }
  EXPECT_GE(largest_icon(run_->icons).width, 48u);
  // Closed as a person closes it.
  EXPECT_EQ(run_->status("gui"), 0) << run_->said("gui");
}

// What `udevadm test` says udev's rules give the bridge's tty: its properties, and its tags.
struct UdevOutcome {
  std::vector<std::string> properties;
  std::string tags;
};

UdevOutcome udev_outcome(const DebRun& run, const std::string& step) {
  EXPECT_EQ(run.status(step), 0) << run.said(step);
  UdevOutcome outcome{lines(run.read(step + ".out")), ""};
  EXPECT_NE(std::find(outcome.properties.begin(), outcome.properties.end(), "DEVNAME=/dev/ttyUSB0"),
            outcome.properties.end())
      << "udev did not see the bridge's tty" << run.said(step);
  for (const std::string& p : outcome.properties)
    if (p.starts_with("CURRENT_TAGS=")) outcome.tags = p;
  return outcome;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A CP2102N has the CP210x's ids, 10c4:ea60: the package's rule tags its tty for the person at the
// seat and tells ModemManager to leave it alone, which the system's own rules did not.
TEST_F(DebOnDebian12, TheRuleGivesACp2102nToThePersonAtTheComputerAndKeepsModemManagerAway) {
  const UdevOutcome before = udev_outcome(*run_, "udevadm_test_before");
  EXPECT_FALSE(has(before.properties, "ID_MM_DEVICE_IGNORE=1"));
  EXPECT_EQ(before.tags.find(":uaccess:"), std::string::npos) << before.tags;

  const UdevOutcome installed = udev_outcome(*run_, "udevadm_test");
  EXPECT_TRUE(has(installed.properties, "ID_MM_DEVICE_IGNORE=1")) << run_->said("udevadm_test");
  EXPECT_NE(installed.tags.find(":uaccess:"), std::string::npos) << installed.tags;
}

TEST_F(DebOnDebian12, TheInstalledRulesBridgesAreTheTables) {
  std::vector<std::string> faults;
  EXPECT_EQ(rule_bridges(run_->read("installed.rules"), faults), table_bridges());
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// On install and on removal: udev reads its rules again and the plugged-in bridge, and nothing
// else (not the root hub above it), gets a change event.
TEST_F(DebOnDebian12, TheMaintainerScriptsRetriggerOnlyThePluggedInBridge) {
  const std::string reload = "control --reload-rules";
  const std::string trigger =
      "trigger --action=change --subsystem-match=tty "
      "--parent-match=/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
  EXPECT_EQ(lines(run_->read("udevadm.log")),
            (std::vector<std::string>{reload, trigger, reload, trigger}));
}

// Nothing of the package stays: the system is as it was before the install, but for dpkg's and
// apt's records (and, after a remove, dpkg's note that it may still be purged).
TEST_F(DebOnDebian12, RemoveLeavesNoFileOfThePackage) {
  EXPECT_EQ(run_->status("remove"), 0) << run_->said("remove");
  EXPECT_NE(run_->read("state_after_remove.out").substr(0, 2), "ii");
  EXPECT_EQ(run_->read("changes_after_remove.txt"), "");
}

TEST_F(DebOnDebian12, PurgeLeavesNothingAndDpkgForgetsThePackage) {
  EXPECT_EQ(run_->status("purge"), 0) << run_->said("purge");
  EXPECT_NE(run_->status("state_after_purge"), 0) << run_->said("state_after_purge");
  EXPECT_EQ(run_->read("changes_after_purge.txt"), "");
}

// What the removal checks compare with: the installed package does show in them.
TEST_F(DebOnDebian12, TheChangesOfTheInstallShowInTheSameComparison) {
  const std::vector<std::string> changes = lines(run_->read("changes_after_install.txt"));
  for (const std::string& path :
       std::vector<std::string>{"/usr/bin/flash_migration", kInstalled + "/flash_migration"})
    EXPECT_NE(std::find(changes.begin(), changes.end(), "+ " + path), changes.end()) << path;
}

}  // namespace
}  // namespace flash_migration::testing

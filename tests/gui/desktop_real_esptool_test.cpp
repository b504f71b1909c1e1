// The desktop program through one whole migration, offscreen, with the real esptool flashing the
// simulated chip: a hand preloaded into the real program (tests/package/gui_hand.cpp) clicks
// Start Migration, answers Yes, closes the result box and then the window.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "hand_preload.h"
#include "real_tool_test.h"
#include "run_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace flash_migration::testing {
namespace {

using DesktopRun = RealToolTest;

TEST_F(DesktopRun, WholeMigrationEndsInTheSuccessBoxWithTheChipFlashed) {
  Workbench& b = bench();
  const std::string program = b.box().install_program(DESKTOP_PROGRAM);
  const std::string boxes = b.box().dir().at("boxes.log");
  const std::vector<EnvChange> env =
      with_preloaded_hand(b.environment(), b.box().dir(), {.log = boxes});

  RunningProgram running = start_program({.argv = {program}, .cwd = b.box().app_dir(), .env = env});
  std::optional<RunResult> r = running.wait_for(180s);
  ASSERT_TRUE(r.has_value()) << "still running";
  SCOPED_TRACE("standard output:\n" + r->out + "\nstandard error:\n" + r->err);
  EXPECT_EQ(r->status, 0);

  ASSERT_TRUE(fs::exists(boxes));
  EXPECT_EQ(read_file(boxes),
            "question\tConfirm Migration\tThis tool is only for legacy-to-Dravon migration and "
            "rewrites bootloader, partitions, and firmware.\\n\\nContinue?\n"
            "information\tVelmora Migration\tMigration flash completed successfully.\n");
  // esptool's own output goes to the terminal the program was started from, here a file.
  EXPECT_EQ(occurrences(r->out, "Hash of data verified."), 4);
  EXPECT_EQ(occurrences(r->out, "Verification successful (digest matched)."), 4);
  EXPECT_EQ(flash_difference(b.chip().flash(), b.migrated_flash()), "");
}

}  // namespace
}  // namespace flash_migration::testing

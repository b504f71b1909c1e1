/*
 * Drives run_esptool and flash_images through the CoreTest fixture, where a test scripts exit
 * statuses or start failures and then compares the recorded launches and console lines. The
 * folders set beforehand decide which esptool is started: the bare name, left to PATH, or a full
 * path in the unpacked or the installed folder. The same choice decides what the user is told when
 * that tool cannot start. A start failure must therefore be kept apart from a tool that ran and
 * returned an error.
 */
#include "console_expected.h"
#include "core_test.h"

namespace flash_migration::testing {
namespace {

// A single folder and no installed folder make this an unpackaged run. The tool's status comes
// back unchanged, and the port name with a space stays one argument.
TEST_F(CoreTest, UnpackagedRunLeavesTheSearchToThePath) {
  TempDir dir;
  set_dirs(dir.path());
  statuses = {17};
  EXPECT_EQ(run_esptool({"--port", "COM 3", "erase_flash"}), 17);
  EXPECT_EQ(launches,
            (std::vector<std::vector<std::string>>{{"esptool", "--port", "COM 3", "erase_flash"}}));
  EXPECT_EQ(launch_silent, std::vector<bool>{false});
}

// Two different folders mark a packaged run: the tool is taken by full path from the second, where
// the package was unpacked, and not from the first or from PATH.
TEST_F(CoreTest, PackagedRunStartsOnlyTheBundledTool) {
  TempDir dir;
  set_dirs(dir.make_dir("app"), dir.make_dir("unpacked here"));
  EXPECT_EQ(run_esptool({"flash-id"}, /*silent=*/true), 0);
  EXPECT_EQ(launches,
            (std::vector<std::vector<std::string>>{{dir.at("unpacked here/esptool"), "flash-id"}}));
  EXPECT_EQ(launch_silent, std::vector<bool>{true});
}

// The .deb's programs: the vendor's esptool lies beside them, and the one on PATH (Debian's own
// esptool 4, say, which cannot probe) is never asked.
TEST_F(CoreTest, InstalledRunStartsOnlyTheToolBesideIt) {
  TempDir dir;
  set_dirs(dir.path());
  // The folders alone would mean an unpackaged run, as in the first test; this call is what turns
  // the bare name into a full path.
  set_installed_dir(dir.path());
  EXPECT_EQ(run_esptool({"flash-id"}, /*silent=*/true), 0);
  EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{{dir.at("esptool"), "flash-id"}}));
  EXPECT_EQ(app_dir(), dir.path());
  EXPECT_EQ(bundled_dir(), dir.path());
}

// Follows the reason in both tests of a tool looked for on PATH. The packaged and the installed
// run give other advice, as installing another esptool would not change which one they start.
const std::string kInstallHint =
    "Install esptool 5.0 or later so that the command esptool is on PATH, for example with: "
    "pipx install \"esptool>=5\"";

TEST_F(CoreTest, AToolThatCannotStartIsExplainedOnceARunBeforeTheError) {
  TempDir dir;
  set_dirs(dir.path());
  ports = {{"COM3", "USB Serial"}, {"COM1", "Communications Port"}};
  const std::vector<Line> run = {
      out("Detected ports:"),
      out("  - COM3 (USB Serial)"),
      out("  - COM1 (Communications Port)"),
      out("\nProbing COM3 ..."),
      err("esptool could not be started: not found on PATH.\n" + kInstallHint),
      out("\nProbing COM1 ..."),
      err(kNoDeviceLine),
  };
  // The second turn shows that the explanation is given once a run and not once a process: a
  // marker left over from the first run would drop the line here.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    lines.clear();
    launches.clear();
    start_failures = {"not found on PATH", "not found on PATH"};
    EXPECT_THROW(flash_images(MigrationConfig{}), MigrationAbort);
    EXPECT_EQ(lines, run);
    // A failed start does not end the search: COM1 is tried as well, and only its explanation is
    // left out.
    EXPECT_EQ(launches.size(), 2u);
  }
}

TEST_F(CoreTest, AStartFailureLaterInTheRunIsExplainedToo) {
  TempDir dir;
  set_dirs(dir.path());
  for (const char* f : {"bootloader.bin", "partitions.bin", "boot_app0.bin", "firmware.bin"})
    dir.write_file(f, "img");
  ports = {{"/dev/ttyUSB0", "CP2102"}};
  MigrationConfig cfg;
  cfg.baud_try = {"921600", "115200"};
  // The probe starts; the erase's tool cannot, at either rate.
  start_failures = {"", "Argument list too long.\r\n", "Argument list too long"};
  EXPECT_THROW(flash_images(cfg), MigrationAbort);
  // The scripted reason ends in a full stop and a line break, yet the expected line has a single
  // full stop: the ending is trimmed before the sentence is closed. The failure at 115200 adds no
  // second explanation.
  const std::vector<Line> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<Line>{
                      out("Erasing full flash @ 921600 baud ..."),
                      err("esptool could not be started: Argument list too long.\n" + kInstallHint),
                      out("Erasing full flash @ 115200 baud ..."),
                      err("\nERROR: Full erase failed on all baud rates.\n"),
                  }));
}

TEST_F(CoreTest, APackageWhoseOwnToolCannotStartSaysSo) {
  TempDir dir;
  set_dirs(dir.make_dir("app"), dir.make_dir("unpacked"));
  start_failures = {"Permission denied"};
  // A tool that cannot start gives status 2, and the explanation is printed even though the launch
  // was asked to be silent.
  EXPECT_EQ(run_esptool({"flash-id"}, /*silent=*/true), 2);
  EXPECT_EQ(lines,
            std::vector<Line>{
                err("This package's own esptool could not be started: Permission denied (" +
                    dir.at("unpacked/esptool") +
                    ").\nIf the temporary folder does not allow programs to run, set TMPDIR to one "
                    "that does; otherwise ask the package's vendor for a package made for this "
                    "computer.")});
}

TEST_F(CoreTest, AnInstalledToolThatCannotStartSaysSoWithoutBlamingTheTemporaryFolder) {
  TempDir dir;
  set_dirs(dir.path());
  set_installed_dir(dir.path());
  start_failures = {"Exec format error"};
  EXPECT_EQ(run_esptool({"flash-id"}, /*silent=*/true), 2);
  EXPECT_EQ(lines, std::vector<Line>{
                       err("The installed esptool could not be started: Exec format error (" +
                           dir.at("esptool") +
                           ").\nInstall the migration tool again, or ask its vendor for one "
                           "made for this computer.")});
}

TEST_F(CoreTest, AToolThatStartsAndFailsSaysNothing) {
  TempDir dir;
  set_dirs(dir.path());
  // The same status 2 that a failed start gives, but here the tool did run. The status cannot tell
  // the two apart, so the absence of any line is what counts.
  statuses = {2};
  EXPECT_EQ(run_esptool({"flash-id"}, /*silent=*/true), 2);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace flash_migration::testing

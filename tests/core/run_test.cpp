#include <signal.h>

#include <algorithm>

#include "core_test.h"
#include "stop.h"

namespace flash_migration::testing {
namespace {

using Argv = std::vector<std::string>;

// One bridge port and four image files are enough for a plain run to succeed, so a test states
// only what differs from that.
class RunTest : public CoreTest {
 protected:
  RunTest() {
    set_dirs(scratch.make_dir("app"));
    // All four have to exist, since a missing one ends the run after the probe; some tests remove
    // a file to bring that about.
    for (const char* f : {"bootloader.bin", "partitions.bin", "boot_app0.bin", "firmware.bin"})
      scratch.write_file(std::string("app/") + f, "img");
    // The device name recurs in the expected commands below and the description in preamble(), so
    // a change here must be made there too.
    ports = {{"/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller"}};
  }

  std::string img(const std::string& file) const { return scratch.at("app/" + file); }

  Argv erase(const std::string& baud) const {
    return {"esptool", "--port", "/dev/ttyUSB0", "--baud", baud, "erase_flash"};
  }
  // The offset is compared as text, so 0xE000 must keep its capital E just as the progress lines
  // show it. -z asks esptool for a compressed transfer.
  Argv write(const std::string& baud, const std::string& offset, const std::string& file) const {
    return {"esptool",     "--port", "/dev/ttyUSB0", "--baud", baud,
            "write_flash", "-z",     offset,         img(file)};
  }
  // The rate is fixed here, unlike in erase() and write(), because verification does not follow
  // baud_try.
  Argv verify(const std::string& offset, const std::string& file) const {
    return {"esptool", "--port",       "/dev/ttyUSB0", "--baud",
            "115200",  "verify_flash", offset,         img(file)};
  }
  // The command is spelled flash-id with a hyphen while the others use an underscore; arguments
  // are compared exactly, so the spelling counts.
  static Argv probe() {
    return {"esptool", "--chip", "auto", "--port", "/dev/ttyUSB0", "--baud", "115200", "flash-id"};
  }

  // The lines before the first erase or write.
  std::vector<Line> preamble(const std::string& target =
                                 "Target: Velmora Legacy to Dravon "
                                 "Migration Tool") const {
    // Fifteen lines, which tests also address by position: index 7 is the target line and index 15
    // the first progress line. Adding or removing a line here shifts them.
    return {out("Detected ports:"),
            out("  - /dev/ttyUSB0 (CP2102 USB to UART Bridge Controller)"),
            out("\nProbing /dev/ttyUSB0 ..."),
            out("Found ESP device on /dev/ttyUSB0\n"),
            out("======================================"),
            out("   Velmora Legacy to Dravon Migration"),
            out("======================================\n"),
            out(target),
            out("Using port: /dev/ttyUSB0"),
            out("Images:"),
            out("  - bootloader @ 0x1000: " + img("bootloader.bin")),
            out("  - partitions @ 0x8000: " + img("partitions.bin")),
            out("  - boot_app0 @ 0xE000: " + img("boot_app0.bin")),
            out("  - firmware @ 0x10000: " + img("firmware.bin")),
            out("")};
  }

  static std::vector<Line> cat(std::vector<Line> a, const std::vector<Line>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  TempDir scratch;
};

// With no status scripted each launch succeeds, so nine commands follow the probe: one erase, four
// writes and four verifications, all writes coming before the first verification.
TEST_F(RunTest, SuccessfulRunAtTheFirstRate) {
  MigrationConfig cfg;
  EXPECT_NO_THROW(flash_images(cfg));
  EXPECT_EQ(lines, cat(preamble(), {
                                       out("Erasing full flash @ 921600 baud ..."),
                                       out("Flashing bootloader @ 0x1000 with baud 921600 ..."),
                                       out("Flashing partitions @ 0x8000 with baud 921600 ..."),
                                       out("Flashing boot_app0 @ 0xE000 with baud 921600 ..."),
                                       out("Flashing firmware @ 0x10000 with baud 921600 ..."),
                                       out("Verifying bootloader @ 0x1000 ..."),
                                       out("Verifying partitions @ 0x8000 ..."),
                                       out("Verifying boot_app0 @ 0xE000 ..."),
                                       out("Verifying firmware @ 0x10000 ..."),
                                       out("\nMigration flash completed successfully."),
                                       out("Power-cycle the controller and confirm it boots "
                                           "into Dravon.\n"),
                                   }));
  EXPECT_EQ(launches, (std::vector<Argv>{
                          probe(),
                          erase("921600"),
                          write("921600", "0x1000", "bootloader.bin"),
                          write("921600", "0x8000", "partitions.bin"),
                          write("921600", "0xE000", "boot_app0.bin"),
                          write("921600", "0x10000", "firmware.bin"),
                          verify("0x1000", "bootloader.bin"),
                          verify("0x8000", "partitions.bin"),
                          verify("0xE000", "boot_app0.bin"),
                          verify("0x10000", "firmware.bin"),
                      }));
  EXPECT_EQ(launch_silent, (std::vector<bool>{true, false, false, false, false, false, false, false,
                                              false, false}));
  EXPECT_EQ(pauses, 0);
}

// A lowered rate does not carry over to the next step: the bootloader ends at 230400, yet
// partitions begins at 921600 again.
TEST_F(RunTest, EachImageStartsAgainAtTheFirstRate) {
  // probe, erase 921600 fails, erase 460800 ok, bootloader fails twice then ok at 230400,
  // partitions ok at once, boot_app0 fails once, firmware ok.
  statuses = {0, 1, 0, 1, 1, 0, 0, 5, 0, 0};
  MigrationConfig cfg;
  cfg.verify_after_flash = false;
  flash_images(cfg);
  EXPECT_EQ(launches, (std::vector<Argv>{
                          probe(),
                          erase("921600"),
                          erase("460800"),
                          write("921600", "0x1000", "bootloader.bin"),
                          write("460800", "0x1000", "bootloader.bin"),
                          write("230400", "0x1000", "bootloader.bin"),
                          write("921600", "0x8000", "partitions.bin"),
                          write("921600", "0xE000", "boot_app0.bin"),
                          write("460800", "0xE000", "boot_app0.bin"),
                          write("921600", "0x10000", "firmware.bin"),
                      }));
  // One pause for each failed attempt: one for the erase, two for the bootloader and one for
  // boot_app0. Together they add up to 1600 ms.
  EXPECT_EQ(pauses, 4);
  EXPECT_EQ(paused, std::chrono::milliseconds(1600));
  EXPECT_EQ(lines, cat(preamble(), {
                                       out("Erasing full flash @ 921600 baud ..."),
                                       out("Erasing full flash @ 460800 baud ..."),
                                       out("Flashing bootloader @ 0x1000 with baud 921600 ..."),
                                       out("Flashing bootloader @ 0x1000 with baud 460800 ..."),
                                       out("Flashing bootloader @ 0x1000 with baud 230400 ..."),
                                       out("Flashing partitions @ 0x8000 with baud 921600 ..."),
                                       out("Flashing boot_app0 @ 0xE000 with baud 921600 ..."),
                                       out("Flashing boot_app0 @ 0xE000 with baud 460800 ..."),
                                       out("Flashing firmware @ 0x10000 with baud 921600 ..."),
                                       out("\nMigration flash completed successfully."),
                                       out("Power-cycle the controller and confirm it boots "
                                           "into Dravon.\n"),
                                   }));
}

// Each abort: the statuses that lead to it, where it comes, and what was started before it.
TEST_F(RunTest, AbortsComeWhereTheyArise) {
  const struct {
    const char* label;
    std::vector<int> statuses;
    // Becomes baud_try. With an empty list no attempt is made, so the first step that needs a rate
    // fails without a launch.
    std::vector<std::string> rates;
    bool erase;
    // The core of the message only; the check below adds the ERROR prefix and the newlines around
    // it.
    std::string message;
    std::size_t children;  // probe included
    // A pause follows the failure at the last rate too, so four failing rates give four pauses,
    // not three.
    int pauses;
    // For the failed write, 1 + 1 + 4 is the erase line, the bootloader line and four tries at
    // partitions. For the failed verification, 1 + 4 + 2 is the erase, four writes and two
    // verifications.
    std::size_t last_lines_after_preamble;  // progress lines between the summary and the error
  } cases[] = {
      {"erase fails at every rate",
       {0, 1, 2, 3, 4},
       {"921600", "460800", "230400", "115200"},
       true,
       "Full erase failed on all baud rates.",
       5,
       4,
       4},
      {"empty rate list with erase",
       {0},
       {},
       true,
       "Full erase failed on all baud rates.",
       1,
       0,
       0},
      {"empty rate list without erase",
       {0},
       {},
       false,
       "Flashing failed for bootloader at 0x1000.",
       1,
       0,
       0},
      {"a write fails at every rate",
       {0, 0, 0, 9, 9, 9, 9},
       {"921600", "460800", "230400", "115200"},
       true,
       "Flashing failed for partitions at 0x8000.",
       7,
       4,
       1 + 1 + 4},
      {"a failed verification stops at once",
       {0, 0, 0, 0, 0, 0, 0, 1},
       {"115200"},
       true,
       "Verification failed for partitions.",
       8,
       0,
       1 + 4 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The rows share one fixture, so the recordings of the row before have to go, or the counts
    // below would include them.
    lines.clear();
    launches.clear();
    pauses = 0;
    statuses = c.statuses;
    MigrationConfig cfg;
    cfg.baud_try = c.rates;
    cfg.erase_first = c.erase;
    try {
      flash_images(cfg);
      ADD_FAILURE() << "expected an abort";
    } catch (const MigrationAbort& a) {
      EXPECT_EQ(a.code, 1);
    }
    EXPECT_EQ(launches.size(), c.children);
    EXPECT_EQ(pauses, c.pauses);
    const std::size_t pre = preamble().size();
    // The extra one is the error line. A mismatch here leaves the whole test, so later rows are
    // not run.
    ASSERT_EQ(lines.size(), pre + c.last_lines_after_preamble + 1);
    EXPECT_EQ(lines.back(), err("\nERROR: " + c.message + "\n"));
  }
}

TEST_F(RunTest, VerificationAlwaysAt115200AndWithoutRetry) {
  statuses = {0, 0, 0, 0, 0, 0, 0, 1};  // the verification of boot_app0 fails
  MigrationConfig cfg;
  // A rate other than 115200 is needed to show that writes follow the list while verification does
  // not.
  cfg.baud_try = {"9600"};
  cfg.erase_first = false;
  EXPECT_THROW(flash_images(cfg), MigrationAbort);
  EXPECT_EQ(launches.back(), verify("0xE000", "boot_app0.bin"));
  EXPECT_EQ(launches[launches.size() - 2], verify("0x8000", "partitions.bin"));
  EXPECT_EQ(launches[1], write("9600", "0x1000", "bootloader.bin"));
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(lines[lines.size() - 2], out("Verifying boot_app0 @ 0xE000 ..."));
}

TEST_F(RunTest, ThePortIsNamedPrintableAndPassedOnAsItIs) {
  const std::string device = "/dev/ttyUSB\x1b]0;owned\x07";
  ports = {{device, "CP2102"}};
  MigrationConfig cfg;
  EXPECT_NO_THROW(flash_images(cfg));
  std::vector<Line> port_lines;
  for (const Line& l : lines)
    if (l.text.rfind("Using port: ", 0) == 0) port_lines.push_back(l);
  EXPECT_EQ(port_lines, std::vector<Line>{out("Using port: /dev/ttyUSB?]0;owned?")});
  ASSERT_FALSE(launches.empty());
  for (const Argv& argv : launches) {
    const auto port = std::find(argv.begin(), argv.end(), "--port");
    ASSERT_NE(port, argv.end());
    ASSERT_NE(port + 1, argv.end());
    EXPECT_EQ(*(port + 1), device);
  }
}

TEST_F(RunTest, NoEraseNoVerifyAndTheTargetLine) {
  MigrationConfig cfg;
  cfg.erase_first = false;
  cfg.verify_after_flash = false;
  cfg.name = "Dravon\xC2\xA0";
  cfg.version = "";
  flash_images(cfg);
  EXPECT_EQ(lines[7], out("Target: Dravon"));
  EXPECT_EQ(lines[15], out("Flashing bootloader @ 0x1000 with baud 921600 ..."));
  EXPECT_EQ(launches.size(), 1u + 4u);
  EXPECT_EQ(lines.back(), out("Power-cycle the controller and confirm it boots into Dravon.\n"));
}

// White space goes from the end of the line, U+3000 and newline included, but stays at the front
// of the name: its two leading spaces and the one after the colon make three.
TEST(TargetLine, Table) {
  const struct {
    const char* name;
    const char* version;
    const char* line;
  } cases[] = {
      {"Dravon", "2.0", "Target: Dravon 2.0"},
      {"Dravon", "", "Target: Dravon"},
      {"", "", "Target:"},
      {"", "2.0", "Target:  2.0"},
      {"  Dravon", "2.0 \xE3\x80\x80\n", "Target:   Dravon 2.0"},
  };
  for (const auto& c : cases) {
    MigrationConfig cfg;
    cfg.name = c.name;
    cfg.version = c.version;
    EXPECT_EQ(target_line(cfg), c.line);
  }
}

TEST_F(RunTest, ExtraImagesAreResolvedButNeitherListedNorFlashed) {
  scratch.write_file("app/extra.bin", "x");
  MigrationConfig cfg;
  // Images added after the usual four are not flashed, but a file that cannot be found among them
  // still aborts the run.
  cfg.images.push_back({"extra", "extra.bin", {}});
  cfg.images.push_back({"missing", "gone.bin", {}});
  EXPECT_THROW(flash_images(cfg), MigrationAbort);
  EXPECT_EQ(lines.back(), err("\nERROR: Missing required migration image: gone.bin\n"));
  EXPECT_EQ(launches.size(), 1u);  // only the probe: nothing before the banner is flashed

  lines.clear();
  launches.clear();
  cfg.images.pop_back();
  flash_images(cfg);
  EXPECT_EQ(launches.size(), 10u);
  for (const Line& l : lines) EXPECT_EQ(l.text.find("extra"), std::string::npos) << l.text;
}

TEST_F(RunTest, NoDeviceIsReportedBeforeAMissingImage) {
  std::filesystem::remove(scratch.at("app/firmware.bin"));
  // The probe fails while the firmware file is missing as well; the message checked below shows
  // that discovery comes before the image lookup.
  statuses = {1};
  EXPECT_THROW(flash_images(MigrationConfig{}), MigrationAbort);
  EXPECT_NE(lines.back().text.find("No ESP32 device responded"), std::string::npos);
  for (const Line& l : lines) EXPECT_EQ(l.text.find("firmware.bin"), std::string::npos);
}

TEST_F(RunTest, MissingImageAbortsAfterDiscoveryAndBeforeTheBanner) {
  std::filesystem::remove(scratch.at("app/partitions.bin"));
  EXPECT_THROW(flash_images(MigrationConfig{}), MigrationAbort);
  // The error follows the discovery lines directly, with no banner and no image list between them.
  const std::vector<Line> expected = {
      out("Detected ports:"), out("  - /dev/ttyUSB0 (CP2102 USB to UART Bridge Controller)"),
      out("\nProbing /dev/ttyUSB0 ..."), out("Found ESP device on /dev/ttyUSB0\n"),
      err("\nERROR: Missing required migration image: "
          "partitions.bin\n")};
  EXPECT_EQ(lines, expected);
}

// Its own failure, which no handler of the core takes for another, carrying the settings' words
// on one line; nothing of it is written by the core.
SettingsFault settings_fault_of(const MigrationConfig& cfg) {
  try {
    flash_images(cfg);
  } catch (const SettingsFault& fault) {
    return fault;
  }
  ADD_FAILURE() << "no SettingsFault";
  return {};
}

TEST_F(RunTest, SettingsThatCannotServeStopTheRunBeforeTheDeviceIsTouched) {
  MigrationConfig cfg;
  cfg.baud_try_fault = "baud_try must be a list";
  EXPECT_THROW(flash_images(cfg), SettingsFault);
  EXPECT_EQ(launches.size(), 1u);    // the probe only
  EXPECT_EQ(lines.back(), out(""));  // the summary was shown; no erase line

  launches.clear();
  cfg = MigrationConfig{};
  cfg.images[1].fault = "bad partitions name";
  EXPECT_THROW(flash_images(cfg), SettingsFault);
  EXPECT_EQ(launches.size(), 1u);
}

// Where the run comes to the value, it stops with the value's line and status 1, and the core has
// written nothing of it: each program writes the line its own way.
TEST_F(RunTest, ASettingsFaultCarriesItsLineAndStatus1AndWritesNothing) {
  const struct {
    const char* label;
    bool erase_first;
    bool image_fault;
    const char* fault;
    const char* message;  // one line, whatever the file's names held
    bool after_summary;   // else right after the discovery, before the banner
  } cases[] = {
      {"rates, at the erase", true, false, "baud_try must be a list", "baud_try must be a list",
       true},
      {"rates, at the first write", false, false, "baud_try must be a list",
       "baud_try must be a list", true},
      {"an image, before the banner", true, true, "image boot\nERROR: name must be a text",
       "image boot ERROR: name must be a text", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    lines.clear();
    launches.clear();
    MigrationConfig cfg;
    cfg.erase_first = c.erase_first;
    if (c.image_fault)
      cfg.images[2].fault = c.fault;
    else
      cfg.baud_try_fault = c.fault;
    const SettingsFault fault = settings_fault_of(cfg);
    EXPECT_EQ(fault.message, c.message);
    EXPECT_EQ(fault.code, 1);
    std::vector<Line> expected = preamble();
    if (!c.after_summary) expected.resize(4);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(launches, std::vector<Argv>{probe()});
  }
}

TEST_F(RunTest, MainLoadsTheSettingsAfresh) {
  scratch.write_file("app/migration_version.json", R"({"version":"7","erase_first":false})");
  for (int i = 0; i < 2; ++i) {
    lines.clear();
    launches.clear();
    flash_migration::main();
    EXPECT_EQ(lines[7], out(i == 0 ? "Target: Velmora Legacy to Dravon Migration Tool 7"
                                   : "Target: Velmora Legacy to Dravon Migration Tool 8"));
    // Nine is the probe, four writes and four verifications. The second file does not mention
    // erase_first, so the erase returns and makes ten; a value left over from the first load would
    // give nine again.
    EXPECT_EQ(launches.size(), i == 0 ? 9u : 10u);
    scratch.write_file("app/migration_version.json", R"({"version":"8"})");
  }
}

// A stop while a tool runs: the console's stop handling is in force, and the signal comes
// while the tool at `stop_at` (0 the probe) runs, whatever that tool then reports.
TEST_F(RunTest, AStopEndsTheRunWhereItStandsWhateverTheToolReports) {
  const struct {
    const char* label;
    std::size_t stop_at;
    int status;  // the stopped tool's own
    std::string last_line;
  } cases[] = {
      {"probe", 0, 1, "\nProbing /dev/ttyUSB0 ..."},
      {"erase that succeeds anyway", 1, 0, "Erasing full flash @ 921600 baud ..."},
      {"erase that fails", 1, 143, "Erasing full flash @ 921600 baud ..."},
      {"last write", 5, 0, "Flashing firmware @ 0x10000 with baud 921600 ..."},
      {"failing verification", 7, 1, "Verifying partitions @ 0x8000 ..."},
  };
  // A copy of the recording launcher, which the replacement below calls. Going through platform()
  // there would make the replacement call itself.
  const auto record = platform().launch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    lines.clear();
    launches.clear();
    pauses = 0;
    // Ten statuses for a full run: probe, erase, four writes, four verifications. Index 5 is thus
    // the firmware write and index 7 the verification of partitions.
    statuses.assign(10, 0);
    statuses[c.stop_at] = c.status;
    // Lives for one row only, so that the stop requested in one row does not end the run of the
    // next.
    StopSignals stops;
    platform().launch = [&](const std::vector<std::string>& argv, bool silent) {
      // This launch is not recorded yet, so the size is the index of the tool about to start.
      // raise() returns after the handler has run, so the request stands before the tool reports
      // its status.
      if (launches.size() == c.stop_at) raise(SIGTERM);
      return record(argv, silent);
    };
    try {
      flash_images(MigrationConfig{});
      ADD_FAILURE() << "not stopped";
    } catch (const MigrationStopped& stop) {
      EXPECT_EQ(stop.signal, SIGTERM);
    }
    EXPECT_EQ(launches.size(), c.stop_at + 1);
    EXPECT_EQ(pauses, 0);
    ASSERT_FALSE(lines.empty());
    // The progress line of the stopped tool stays last: flash_images throws on a stop without
    // printing an error line.
    EXPECT_EQ(lines.back(), out(c.last_line));
  }
}

TEST_F(RunTest, AStopDuringAPauseAnnouncesNoFurtherRate) {
  statuses = {0, 1};  // the erase fails at 921600
  StopSignals stops;
  // The signal arrives after the erase has failed and before the next rate is tried, so neither a
  // line nor a launch for 460800 may follow.
  platform().pause = [this](std::chrono::milliseconds) {
    ++pauses;
    raise(SIGINT);
  };
  EXPECT_THROW(flash_images(MigrationConfig{}), MigrationStopped);
  EXPECT_EQ(launches, (std::vector<Argv>{probe(), erase("921600")}));
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(lines.back(), out("Erasing full flash @ 921600 baud ..."));
}

}  // namespace
}  // namespace flash_migration::testing

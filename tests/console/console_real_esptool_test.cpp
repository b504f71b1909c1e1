// The console program through whole migrations, with the real esptool flashing the simulated
// chip. esptool's own output is its own business and changes with timing, so each case checks
// our lines exactly (the program's lines, picked out of standard output), the end of standard
// error, the exit status, a few things esptool must have said, what the chip went through, and
// what the chip's flash holds afterwards.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "built_programs.h"
#include "console_expected.h"
#include "fake_sys.h"
#include "real_tool_test.h"
#include "run_program.h"
#include "silent_terminal.h"

namespace flash_migration::testing {
namespace {

const std::vector<std::string> ALL_RATES = {"921600", "460800", "230400", "115200"};

// The forms of the program's own lines, which esptool's never take.
const char* const OUR_LINE_FORMS[] = {
    "Detected ports:",
    "  - .*",
    "Probing .* \\.\\.\\.",
    "Found ESP device on .*",
    "={38}",
    "   Velmora Legacy to Dravon Migration",
    "Target: .*",
    "Using port: .*",
    "Images:",
    "Erasing full flash @ \\S+ baud \\.\\.\\.",
    "Flashing \\w+ @ 0x[0-9A-F]+ with baud \\S+ \\.\\.\\.",
    "Verifying \\w+ @ 0x[0-9A-F]+ \\.\\.\\.",
    "Migration flash completed successfully\\.",
    "Power-cycle the controller and confirm it boots into Dravon\\.",
};

// The lines of standard output that are the program's own, in order.
std::vector<std::string> our_lines(const std::string& out) {
  static const std::regex ours = [] {
    std::string any;
    for (const char* form : OUR_LINE_FORMS) any += (any.empty() ? "" : "|") + std::string(form);
    return std::regex(any);
  }();
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, ours)) lines.push_back(line);
  }
  return lines;
}

// ---- Our lines, as the run goes ----

// What a run goes through, as our lines tell it.
struct Plan {
  bool found = true;                                  // false: no chip answered on either port
  std::vector<std::string> erase = {};                // the rates the erase tried, in order
  std::vector<std::vector<std::string>> writes = {};  // for each image written, its rates
  int verified = 0;                                   // images whose verification began
  bool completed = false;                             // the closing lines
};

// A run whose every step works at the first rate, up to `verified` verifications.
Plan at_first_rate(int verified) {
  return {.erase = {"921600"},
          .writes = std::vector<std::vector<std::string>>(4, {"921600"}),
          .verified = verified,
          .completed = verified == 4};
}

std::vector<std::string> our_expected_lines(const Plan& plan, const std::string& console,
                                            const std::string& bridge, const std::string& app) {
  std::vector<std::string> lines = {"Detected ports:", "  - " + console + " (ttyS0)",
                                    "  - " + bridge + " (" + std::string(BRIDGE_DESCRIPTION) + ")",
                                    "Probing " + bridge + " ..."};
  if (!plan.found) {
    lines.push_back("Probing " + console + " ...");
    return lines;
  }
  lines.insert(lines.end(), {"Found ESP device on " + bridge, std::string(38, '='),
                             "   Velmora Legacy to Dravon Migration", std::string(38, '='),
                             "Target: Velmora Legacy to Dravon Migration Tool",
                             "Using port: " + bridge, "Images:"});
  for (const ImageSlot& slot : IMAGE_SLOTS) {
    lines.push_back("  - " + std::string(slot.name) + " @ " + slot.offset + ": " + app + "/" +
                    slot.file);
  }
  for (const std::string& rate : plan.erase) {
    lines.push_back("Erasing full flash @ " + rate + " baud ...");
  }
  for (std::size_t i = 0; i < plan.writes.size(); ++i) {
    for (const std::string& rate : plan.writes[i]) {
      lines.push_back("Flashing " + std::string(IMAGE_SLOTS[i].name) + " @ " +
                      IMAGE_SLOTS[i].offset + " with baud " + rate + " ...");
    }
  }
  for (int i = 0; i < plan.verified; ++i) {
    lines.push_back("Verifying " + std::string(IMAGE_SLOTS[i].name) + " @ " +
                    IMAGE_SLOTS[i].offset + " ...");
  }
  if (plan.completed) {
    lines.insert(lines.end(), {"Migration flash completed successfully.",
                               "Power-cycle the controller and confirm it boots into Dravon."});
  }
  return lines;
}

// ---- The cases ----

enum class Flash {
  kMigrated,   // the images at their offsets, every other byte erased
  kUntouched,  // still the legacy contents
  kUnchecked,
};

struct RealCase {
  const char* name;
  SimulatedChip::Link link = SimulatedChip::Link::kPseudoTerminal;
  std::vector<std::string> faults = {};
  int status = 0;
  std::optional<Plan> plan = {};  // none: our lines are not checked
  std::string error = {};  // the ERROR line, with its blank lines, that standard error ends with
  Flash flash = Flash::kMigrated;
  std::vector<std::pair<std::string, int>> tool_says = {};  // in its output, how often
  std::vector<std::pair<std::string, int>> chip_did = {};   // chip log events, how often
  int pauses = 0;                                           // 0.4 s each
};

// The ERROR line of `message`, as the program ends standard error with it.
std::string error_line(const std::string& message) { return "\nERROR: " + message + "\n\n"; }

const RealCase CASES[] = {
    {
        .name = "WholeRun",
        .plan = at_first_rate(4),
        .tool_says = {{"Chip type:          ESP32-D0WD-V3 (revision v3.1)", 9},
                      {"MAC:                24:0a:c4:d2:a8:1c", 9},
                      {"Changing baud rate to 921600...", 5},
                      {"Flash memory erased successfully", 1},
                      {"will flash uncompressed", 1},
                      {"Hash of data verified.", 4},
                      {"Verification successful (digest matched).", 4}},
        .chip_did = {{"erase all", 1},
                     {"write 0x1000 26624 compressed", 1},
                     {"write 0x8000 3072\n", 1},
                     {"write 0xe000 8192 compressed", 1},
                     {"write 0x10000 409680 compressed", 1}},
    },
    {
        .name = "OverATcpSocket",
        .link = SimulatedChip::Link::kTcp,
        .plan = at_first_rate(4),
        .tool_says = {{"Hash of data verified.", 4},
                      {"Verification successful (digest matched).", 4}},
    },
    {
        // Every rate above 115200 garbles the link once the baud change is through.
        .name = "ChipThatCannotRunAbove115200",
        .faults = {"max-baud 115200 garbled"},
        .plan = Plan{.erase = ALL_RATES,
                     .writes = std::vector<std::vector<std::string>>(4, ALL_RATES),
                     .verified = 4,
                     .completed = true},
        .tool_says = {{"Hash of data verified.", 4},
                      {"Verification successful (digest matched).", 4}},
        .chip_did = {{"garbled above 115200", 15}, {"erase all", 1}},
        .pauses = 15,
    },
    {
        // Written and checked right, but from the first verification on (the 7th tool run) one
        // byte of the partition table reads back wrong.
        .name = "ByteThatReadsBackWrong",
        .faults = {"7- misread 0x8010 0x04"},
        .status = 1,
        .plan = at_first_rate(2),
        .error = error_line("Verification failed for partitions."),
        .tool_says = {{"Hash of data verified.", 4},
                      {"Verification successful (digest matched).", 1},
                      {"Verification failed (digest mismatch).", 1}},
        .chip_did = {{"md5 0x8000 3072", 2}, {"md5 0x10000 409680", 1}},
    },
    {
        // Bit 7 of the bootloader's first byte (0xE9) stays 0: every write of it checks out wrong.
        .name = "StuckBit",
        .faults = {"stuck-zero 0x1000 0x80"},
        .status = 1,
        .plan = Plan{.erase = {"921600"}, .writes = {ALL_RATES}},
        .error = error_line("Flashing failed for bootloader at 0x1000."),
        .flash = Flash::kUnchecked,
        .tool_says = {{"MD5 of file does not match data in flash!", 4}},
        .chip_did = {{"write 0x1000 26624 compressed", 4}, {"md5 0x1000 26624", 4}},
        .pauses = 4,
    },
    {
        .name = "ChipThatNeverAnswers",
        .faults = {"silent"},
        .status = 1,
        .plan = Plan{.found = false},
        .error = kNoDeviceErr,
        .flash = Flash::kUntouched,
        .chip_did = {{"connect (silent)", 1}},
    },
    {
        // The bridge drops off the bus in the middle of the firmware (the 6th tool run) and
        // comes back; whoever retries, esptool itself or the program at the next rate, the chip
        // ends up right.
        .name = "LinkDroppedInTheMiddleOfAWrite",
        .faults = {"6 drop-link 60000"},
        .tool_says = {{"Verification successful (digest matched).", 4}},
        .chip_did = {{"link dropped at", 1}},
    },
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class RealConsoleRun : public RealToolTest, public ::testing::WithParamInterface<RealCase> {};

TEST_P(RealConsoleRun, OurLinesToolAndFlash) {
  const RealCase& c = GetParam();
  ASSERT_FALSE(console_program().empty()) << "this build has no console program";
  Workbench& b = bench(c.link);
  const std::string program = b.box().install_program(console_program());
  b.chip().set_faults(c.faults);

  RunResult r = run_program({.argv = {program}, .cwd = b.box().app_dir(), .env = b.environment()});
  SCOPED_TRACE("standard output:\n" + r.out + "\nstandard error:\n" + r.err);

  EXPECT_EQ(r.status, c.status);
  if (c.plan) {
    EXPECT_EQ(our_lines(r.out),
              our_expected_lines(*c.plan, b.console_port(), b.chip().port(), b.box().app_dir()));
  }
  if (c.error.empty()) {
    EXPECT_EQ(r.err.find("ERROR:"), std::string::npos);
  } else {
    EXPECT_TRUE(r.err.ends_with(c.error));
  }
  EXPECT_GE(r.elapsed, 0.4 * c.pauses);
  for (const auto& [text, count] : c.tool_says) {
    EXPECT_EQ(occurrences(r.out + r.err, text), count) << "esptool's \"" << text << "\"";
  }

  std::string chip_log;
  for (const std::string& line : b.chip().log()) chip_log += line.substr(line.find(' ') + 1) + "\n";
  SCOPED_TRACE("the chip's log:\n" + chip_log);
  for (const auto& [event, count] : c.chip_did) {
    EXPECT_EQ(occurrences(chip_log, event), count) << "the chip's \"" << event << "\"";
  }
  switch (c.flash) {
    case Flash::kMigrated:
      EXPECT_EQ(flash_difference(b.chip().flash(), b.migrated_flash()), "");
      break;
    case Flash::kUntouched:
      EXPECT_EQ(flash_difference(b.chip().flash(), Workbench::legacy_flash()), "");
      break;
    case Flash::kUnchecked:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RealConsoleRun, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<RealCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- What a failed search says ----
//
// The console program over ports where no chip answers, with esptool as a technician runs it (none
// of its settings) unless the case says otherwise, and a /sys of the case's own mounted in place of
// the machine's (tests/support/fake_sys.h): one that shows the probed pseudo-terminal as a CP2102N
// on USB, or one that shows nothing. Each case checks the whole of standard error after the probes:
// the unchanged error line, then exactly the paragraphs the facts give.

enum class Port {
  kNobodyAnswers,  // a pseudo-terminal whose other end nobody reads or writes
  kSilentChip,     // the simulated chip with its silent fault
  kMissing,        // a path where nothing is
};

struct SearchCase {
  const char* name;
  Port port;
  bool sys_shows_a_bridge;  // the fake /sys shows the port as a CP2102N, "Velmora Controller"
  Workbench::EsptoolSettings settings = Workbench::EsptoolSettings::kDefaults;
  bool chip_silent_paragraph = false;  // else nothing follows the error line
};

const SearchCase SEARCH_CASES[] = {
    {.name = "APseudoTerminalNobodyAnswersShownAsABridge",
     .port = Port::kNobodyAnswers,
     .sys_shows_a_bridge = true,
     .chip_silent_paragraph = true},
    {.name = "TheSilentChipShownAsABridge",
     .port = Port::kSilentChip,
     .sys_shows_a_bridge = true,
     .chip_silent_paragraph = true},
    // Nothing says what the port is: its time alone names no bridge.
    {.name = "APseudoTerminalNobodyAnswersShownAsNothing",
     .port = Port::kNobodyAnswers,
     .sys_shows_a_bridge = false},
    // Its node is gone: nothing opened it, and nothing is said, though /sys shows a bridge.
    {.name = "AMissingPortShownAsABridge", .port = Port::kMissing, .sys_shows_a_bridge = true},
    // Two connection attempts end the probe of a silent chip in under 2.5 s, as fast as a port that
    // could not be opened: with esptool's own settings in force, its times tell nothing.
    {.name = "TheSilentChipWithEsptoolsOwnSettings",
     .port = Port::kSilentChip,
     .sys_shows_a_bridge = true,
     .settings = Workbench::EsptoolSettings::kFewAttempts},
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class RealConsoleSearch : public RealToolTest, public ::testing::WithParamInterface<SearchCase> {};

// What /sys names a pseudo-terminal by: its number.
std::string tty_name_of(const std::string& link) {
  return std::filesystem::canonical(link).filename().string();
}

TEST_P(RealConsoleSearch, SaysOnlyWhatTheFactsHold) {
  const SearchCase& c = GetParam();
  ASSERT_FALSE(console_program().empty()) << "this build has no console program";
  if (geteuid() != 0) GTEST_SKIP() << "mounts a /sys of its own: needs root, as in CI";
  Workbench& b = bench(SimulatedChip::Link::kPseudoTerminal, c.settings);
  const std::string program = b.box().install_program(console_program());

  std::optional<SilentTerminal> terminal;
  std::string port;
  switch (c.port) {
    case Port::kNobodyAnswers:
      port = b.box().dir().at("dev/ttyUSB1");
      terminal.emplace(port);
      break;
    case Port::kSilentChip:
      port = b.chip().port();
      b.chip().set_faults({"silent"});
      break;
    case Port::kMissing:
      port = b.box().dir().at("dev/ttyUSB2");
      break;
  }
  b.box().set_ports(port + "\t" + std::string(BRIDGE_DESCRIPTION) + "\n");
  const std::string sys = b.box().dir().make_dir("sys");
  if (c.sys_shows_a_bridge) {
    const std::string name = c.port == Port::kMissing ? "ttyUSB2" : tty_name_of(port);
    add_fake_tty(sys, usb_serial_tty(name, "10c4", "ea60", "Velmora Controller"));
  }

  RunResult r = run_program(
      {.argv = with_fake_sys(sys, {program}), .cwd = b.box().app_dir(), .env = b.environment()});
  SCOPED_TRACE("standard output:\n" + r.out + "\nstandard error:\n" + r.err);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(our_lines(r.out),
            (std::vector<std::string>{
                "Detected ports:", "  - " + port + " (" + std::string(BRIDGE_DESCRIPTION) + ")",
                "Probing " + port + " ..."}));
  std::string expected = kNoDeviceErr;
  if (c.chip_silent_paragraph) {
    expected += port +
                " is a Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60, \"Velmora "
                "Controller\") that esptool could open, but no ESP32 answered behind it.\n" +
                kChipSilentSteps + "\n\n";
    EXPECT_GE(r.elapsed, 4.5);
  }
  const std::size_t error_at = r.err.rfind("\nERROR: ");
  ASSERT_NE(error_at, std::string::npos);
  EXPECT_EQ(r.err.substr(error_at), expected);
  if (c.port == Port::kSilentChip) {
    std::string chip_log;
    for (const std::string& line : b.chip().log()) chip_log += line + "\n";
    EXPECT_EQ(occurrences(chip_log, "connect (silent)"), 1) << chip_log;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RealConsoleSearch, ::testing::ValuesIn(SEARCH_CASES),
                         [](const ::testing::TestParamInfo<SearchCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace flash_migration::testing

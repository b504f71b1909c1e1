// The two thresholds of no_device_discovery.h measured again with the real esptool 5, run with the
// probe's own command line and none of esptool's settings (no variable, no configuration file in
// the working or home folder): a pseudo-terminal nobody answers and the simulated chip gone
// silent must take CHIP_SILENT_FROM or longer, and a port esptool cannot open (one that does not
// exist, one another program holds locked) must end well before a port nobody answers, or a port
// never opened would pass for a silent chip. Each duration is printed; the short ones are far below
// the long threshold (about 0.2 s against 4.5 s), the long ones at about 5.5 s. The short ones are
// held against a long one measured in the same test, not against a fixed time: a loaded machine
// slows both.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "esptool.h"
#include "no_device_discovery.h"
#include "real_esptool.h"
#include "real_tool_test.h"
#include "run_program.h"
#include "silent_terminal.h"
#include "simulated_chip.h"
#include "temp_dir.h"
#include "workbench.h"

namespace fs = std::filesystem;

namespace flash_migration::testing {
namespace {

class ProbeTimes : public RealToolTest {
 protected:
  // Runs the probe of `port` as the run does, with esptool's defaults, and prints how long it took.
  RunResult probe(const std::string& label, const std::string& port) {
    std::vector<std::string> argv{real_esptool().path};
    for (const std::string& arg : probe_args(port)) argv.push_back(arg);
    std::vector<EnvChange> env = without_esptool_settings(dir_.make_dir("home"));
    env.push_back({"PYTHONDONTWRITEBYTECODE", "1"});
    RunResult r = run_program({.argv = argv, .cwd = dir_.make_dir("work"), .env = env});
    std::printf("probe of %s: %.2f s, status %d\n", label.c_str(), r.elapsed, r.status);
    return r;
  }

  TempDir dir_{"fm-probe-times"};
};

constexpr double seconds(std::chrono::milliseconds ms) { return ms.count() / 1000.0; }

TEST_F(ProbeTimes, APortNobodyAnswersRunsTheWholeCourse) {
  dir_.make_dir("dev");
  const SilentTerminal terminal(dir_.at("dev/ttyUSB0"), false);
  const RunResult r = probe("a pseudo-terminal nobody answers", dir_.at("dev/ttyUSB0"));
  EXPECT_NE(r.status, 0);
  EXPECT_GE(r.elapsed, seconds(CHIP_SILENT_FROM)) << r.err;
}

TEST_F(ProbeTimes, TheSimulatedChipGoneSilentRunsTheWholeCourse) {
  dir_.make_dir("dev");
  const SimulatedChip chip(dir_, Workbench::legacy_flash(), SimulatedChip::Link::kPseudoTerminal,
                           dir_.at("dev/ttyUSB0"));
  chip.set_faults({"silent"});
  const RunResult r = probe("the simulated chip gone silent", chip.port());
  EXPECT_NE(r.status, 0);
  EXPECT_GE(r.elapsed, seconds(CHIP_SILENT_FROM)) << r.err;
  EXPECT_EQ(chip.trouble(), "");
}

TEST_F(ProbeTimes, APortThatCannotBeOpenedEndsLongBeforeAPortNobodyAnswers) {
  dir_.make_dir("dev");
  const SilentTerminal silent(dir_.at("dev/ttyUSB2"), false);
  const RunResult whole_course = probe("a pseudo-terminal nobody answers", dir_.at("dev/ttyUSB2"));
  ASSERT_GE(whole_course.elapsed, seconds(CHIP_SILENT_FROM)) << whole_course.err;
  const SilentTerminal locked(dir_.at("dev/ttyUSB1"), true);
  const struct {
    const char* label;
    std::string port;
  } cases[] = {
      {"a port that does not exist", dir_.at("dev/ttyUSB0")},
      {"a port another program holds locked", dir_.at("dev/ttyUSB1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = probe(c.label, c.port);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_LT(r.elapsed, whole_course.elapsed / 2) << r.err;
    EXPECT_NE(r.err.find("Could not open"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace flash_migration::testing

// Shared helpers of the core's unit tests: a platform record that a test can script and that is
// put back afterwards, and a hook that records every line.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_CORE_TEST_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_CORE_TEST_H_

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "flash_migration.h"
#include "no_device_causes.h"
#include "platform.h"
#include "platform_stand_in.h"
#include "temp_dir.h"

namespace flash_migration::testing {

struct Line {
  std::string text;
  Channel channel;
  bool operator==(const Line&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << (l.channel == Channel::kStderr ? "err:" : "out:")
            << ::testing::PrintToString(l.text);
}

inline Line out(std::string t) { return {std::move(t), Channel::kStdout}; }
inline Line err(std::string t) { return {std::move(t), Channel::kStderr}; }

// Stands in for the operating system and records what the core asked of it. The real platform
// record, the package directories and the output hook are put back when the fixture ends.
class CoreTest : public ::testing::Test {
 protected:
  CoreTest();
  ~CoreTest() override;

  // The app directory is `app`; with a non-empty `bundle` the run counts as packaged.
  void set_dirs(const std::filesystem::path& app, const std::filesystem::path& bundle = {});

  // The abort of a port search that must fail; a failure of the test, and an empty abort, when
  // the search returns.
  MigrationAbort failed_discovery();
  // The lines written to standard error so far, in order.
  std::vector<Line> err_lines() const;

  std::vector<Line> lines;
  std::vector<std::vector<std::string>> launches;  // argv of every child, argv[0] included
  std::vector<bool> launch_silent;
  std::vector<int> statuses;  // what successive children exit with; 0 once used up
  // Why successive children could not be started (status 2); empty: started.
  std::vector<std::string> start_failures;
  std::vector<PortInfo> ports;
  // What the inspection after a failed discovery finds, and the listing each inspection was given.
  std::vector<NoDeviceCause> causes;
  std::vector<std::vector<PortInfo>> inspected;
  // How long successive children run by the test's clock, which moves only while they run; 0
  // once used up.
  std::vector<std::chrono::milliseconds> durations;
  // What every listing after the first gives; `ports` again when unset.
  std::optional<std::vector<PortInfo>> ports_after;
  int listings = 0;
  // What the platform says each listed port is; nullopt: it cannot tell (the default).
  std::optional<std::vector<PortIdentity>> identities;
  bool esptool_settings = false;  // esptool has settings of its own in force
  int pauses = 0;
  std::chrono::milliseconds paused{0};

 private:
  std::chrono::steady_clock::time_point clock_{};
  PlatformStandIn platform_;
  OutputSink saved_sink_;
};

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_CORE_TEST_H_

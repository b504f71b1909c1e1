/*
 * Fills the platform record with lambdas over the fixture's own members, so that a test sets the
 * answers before it runs the core and reads the recorded calls afterwards. The lambdas look at
 * those members at the time of the call, so answers may also be changed between calls.
 */
#include "core_test.h"

#include "esptool.h"
#include "locations.h"
#include "utf8_path.h"

namespace flash_migration::testing {

CoreTest::CoreTest() {
  Platform& p = *platform_;
  p.launch = [this](const std::vector<std::string>& argv, bool silent) {
    // Taken before the push, so it is this launch's index from 0 into all the scripted lists. With
    // statuses {1}, the first child exits with 1 and the second, past the end, with 0.
    const std::size_t n = launches.size();
    launches.push_back(argv);
    launch_silent.push_back(silent);
    // The clock moves before the start failure is looked at, so a child that cannot start uses up
    // its duration too.
    if (n < durations.size()) clock_ += durations[n];
    if (n < start_failures.size() && !start_failures[n].empty())
      return LaunchResult{2, start_failures[n]};
    return LaunchResult{n < statuses.size() ? statuses[n] : 0, {}};
  };
  p.enumerate_ports = [this]() -> std::optional<std::vector<PortInfo>> {
    // The count is compared before it grows: the first listing sees 0 and gives `ports`, the
    // second sees 1 and may give `ports_after`.
    return listings++ > 0 && ports_after ? *ports_after : ports;
  };
  p.identify_ports = [this](const std::vector<PortInfo>&) { return identities; };
  p.now = [this] { return clock_; };
  p.esptool_settings_in_force = [this] { return esptool_settings; };
  p.inspect_ports = [this](const std::vector<PortInfo>& listed) {
    inspected.push_back(listed);
    return causes;
  };
  p.pause = [this](std::chrono::milliseconds d) {
    ++pauses;
    paused += d;
  };
  saved_sink_ = set_sink([this](const std::string& text, Channel ch) {
    lines.push_back({text, ch});
  });
  // Each test is a run of its own, also when it calls run_esptool() alone.
  begin_tool_run();
}

// The recording sink holds `this`, so it must not stay installed once the fixture is gone.
CoreTest::~CoreTest() { set_sink(saved_sink_); }

void CoreTest::set_dirs(const std::filesystem::path& app, const std::filesystem::path& bundle) {
  // As UTF-8, which .string() is not on Windows.
  platform_.place_program(to_utf8(app));
  if (bundle.empty()) {
    clear_package_dirs();
  } else {
    set_package_dirs(to_utf8(app), to_utf8(bundle));
  }
}

MigrationAbort CoreTest::failed_discovery() {
  try {
    find_device_port();
  } catch (const MigrationAbort& abort) {
    return abort;
  }
  ADD_FAILURE() << "discovery returned";
  return {};
}

std::vector<Line> CoreTest::err_lines() const {
  std::vector<Line> err_only;
  for (const Line& l : lines)
    if (l.channel == Channel::kStderr) err_only.push_back(l);
  return err_only;
}

}  // namespace flash_migration::testing

// The contract with esptool, beside run_esptool() (flash_migration.h): the four command lines the
// system passes to the tool, and the start of the tool. When the tool cannot be started, the run
// says so once, on the error channel, with the process launch's reason and what to do about it.
// Otherwise every probe of a run would fail without a word, and the run would end by blaming the
// USB driver.
//
// Thread-safety: one run at a time, like the core; begin_tool_run() on the run's own thread. The
// command lines are plain functions.
#ifndef FLASH_MIGRATION_CORE_ESPTOOL_H_
#define FLASH_MIGRATION_CORE_ESPTOOL_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace flash_migration {

// The arguments after the tool's path, each one separate. Only the probe names the chip; the probe
// and the verification always run at 115200 baud, the erase and the writes at `baud`.
std::vector<std::string> probe_args(const std::string& port);
std::vector<std::string> erase_args(const std::string& port, const std::string& baud);
std::vector<std::string> write_args(const std::string& port, const std::string& baud,
                                    std::string_view offset, const std::string& image_path);
std::vector<std::string> verify_args(const std::string& port, std::string_view offset,
                                     const std::string& image_path);

// Starts a run's account: its first failed start of the tool will be explained again.
void begin_tool_run();

// One run of the tool as run_esptool() makes it, with what a probe needs besides its status:
// whether the tool started at all, and how long it ran by the platform's clock.
struct TimedToolRun {
  int status = 0;
  bool started = true;
  std::chrono::steady_clock::duration took{};
};
TimedToolRun run_esptool_timed(const std::vector<std::string>& args, bool silent);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_ESPTOOL_H_

#include "esptool.h"

#include <atomic>
#include <string>
#include <vector>

#include "flash_migration.h"
#include "locations.h"
#include "platform.h"
#include "stop.h"
#include "text.h"

namespace flash_migration {
namespace {

// The rate of the probe and of the verification, whatever baud_try holds.
constexpr const char* SAFE_BAUD = "115200";

// Set once a run has explained a failed start; each probe would otherwise repeat it. Atomic
// because successive desktop runs live on successive threads.
std::atomic<bool> start_failure_told{false};

// The process launch's reason (launch_process) as one sentence without its own full stop.
std::string reason_text(const std::string& failure) {
  std::string reason = trim_trailing_white_space(one_line(failure));
  while (!reason.empty() && reason.back() == '.') reason.pop_back();
  return reason.empty() ? "for a reason the system did not give" : reason;
}

std::string start_failure_note(const std::string& failure, const std::string& program) {
  // Installed (by the .deb, or on Windows by the installer or the zip): no temporary folder is
  // involved, the copy is the installation's own, and the technician knows how it was installed.
  if (is_installed()) {
    return "The installed esptool could not be started: " + reason_text(failure) + " (" + program +
           ").\nInstall the migration tool again, or ask its vendor for one made for this "
           "computer.";
  }
  if (is_frozen()) {
    return "This package's own esptool could not be started: " + reason_text(failure) + " (" +
           program +
           ").\nIf the temporary folder does not allow programs to run, set TMPDIR to one that "
           "does; otherwise ask the package's vendor for a package made for this computer.";
  }
  return "esptool could not be started: " + reason_text(failure) +
         ".\nInstall esptool 5.0 or later so that the command esptool is on PATH, for example "
         "with: pipx install \"esptool>=5\"";
}

}  // namespace

std::vector<std::string> probe_args(const std::string& port) {
  return {"--chip", "auto", "--port", port, "--baud", SAFE_BAUD, "flash-id"};
}

std::vector<std::string> erase_args(const std::string& port, const std::string& baud) {
  return {"--port", port, "--baud", baud, "erase_flash"};
}

std::vector<std::string> write_args(const std::string& port, const std::string& baud,
                                    std::string_view offset, const std::string& image_path) {
  return {"--port", port, "--baud", baud, "write_flash", "-z", std::string(offset), image_path};
}

std::vector<std::string> verify_args(const std::string& port, std::string_view offset,
                                     const std::string& image_path) {
  return {"--port", port, "--baud", SAFE_BAUD, "verify_flash", std::string(offset), image_path};
}

void begin_tool_run() { start_failure_told.store(false); }

TimedToolRun run_esptool_timed(const std::vector<std::string>& args, bool silent) {
  // A packaged build runs only its own copy; an unpackaged one leaves the search to PATH and never
  // guesses a path of its own.
  std::vector<std::string> argv{is_frozen() ? join_path(bundled_dir(), "esptool") : "esptool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto start = platform().now();
  const LaunchResult result = platform().launch(argv, silent);
  const auto took = platform().now() - start;
  // Whatever the tool's status, a stop that came while it ran (or kept it from starting) wins.
  stop_if_requested();
  if (!result.failure.empty() && !start_failure_told.exchange(true))
    emit(start_failure_note(result.failure, argv[0]), Channel::kStderr);
  return {result.status, result.failure.empty(), took};
}

int run_esptool(const std::vector<std::string>& args, bool silent) {
  return run_esptool_timed(args, silent).status;
}

}  // namespace flash_migration

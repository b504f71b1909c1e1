// The console program: one migration per start, with no questions asked. Because it rewrites the
// whole flash at once, it refuses to start a run for any argument it does not understand.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "console_output.h"
#include "flash_migration.h"
#include "package_start.h"
#include "program_arguments.h"
#include "program_name.h"
#include "stop.h"
#include "text.h"

namespace {

constexpr std::string_view USAGE =
    "Usage: flash_migration [--help | --version]\n"
    "\n"
    "Migrates a legacy Velmora controller to Dravon: finds the serial port on which the\n"
    "controller's ESP32 answers, then has esptool erase its flash, write the bootloader,\n"
    "partition table, boot_app0 and firmware images, and verify them.\n"
    "Started without arguments it runs at once; connect the controller first.\n"
    "\n"
    "Files, looked for next to this program (and in a packaged build, then in its own copy):\n"
    "  migration_version.json   optional settings\n"
    "  bootloader.bin, partitions.bin, boot_app0.bin, firmware.bin   the images\n"
    "esptool 5.0 or later must be on PATH; a packaged build brings its own.\n"
    "\n"
    "Exit status: 0 migrated, 1 failed, 2 bad arguments, 128+n stopped by signal n (130 for\n"
    "Ctrl-C); a stop passes the signal on to a running esptool and waits for it to end.\n";

int run() {
  int stopped_by = 0;
  {
    // Ctrl-C, SIGTERM or a hang-up now stops the run: the tool that is running gets the signal
    // too and is waited for, so that it never keeps the port after we have gone.
    flash_migration::StopSignals stops;
    try {
      flash_migration::main();
      return 0;
    } catch (const flash_migration::MigrationStopped& stop) {
      stopped_by = stop.signal;
      std::fprintf(stderr,
                   "%sstopped by %s before the migration was complete; the controller must be "
                   "migrated again from the start.\n",
                   flash_migration::MESSAGE_PREFIX,
                   flash_migration::signal_name(stopped_by).c_str());
    } catch (const flash_migration::MigrationAbort& abort) {
      return abort.code;
    } catch (const flash_migration::SettingsFault& fault) {
      std::fprintf(stderr, "%s%s\n", flash_migration::MESSAGE_PREFIX, fault.message.c_str());
      return fault.code;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s%s\n", flash_migration::MESSAGE_PREFIX,
                   flash_migration::one_line(e.what()).c_str());
      return 1;
    } catch (...) {
      std::fprintf(stderr, "%sunexpected failure\n", flash_migration::MESSAGE_PREFIX);
      return 1;
    }
  }
  // By the signal itself, once its earlier handling is back, so that whoever started us (a shell,
  // a package's launcher) sees how we ended.
  return flash_migration::end_by_signal(stopped_by);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is written: the paths this program shows are UTF-8.
  const flash_migration::Utf8ConsoleOutput console;
  // First of all: it also takes the launcher's variable out of the environment the tool inherits.
  const flash_migration::PackageStart package = flash_migration::take_package_start();
  if (!package.refusal.empty()) {
    std::fprintf(stderr, "%s%s\n", flash_migration::MESSAGE_PREFIX, package.refusal.c_str());
    return 1;
  }
  if (package.packaged) flash_migration::set_package_dirs(package.app_dir, package.bundle_dir);
  if (!package.installed_dir.empty()) flash_migration::set_installed_dir(package.installed_dir);

  if (const std::optional<int> answered = flash_migration::answer_arguments(
          argc, argv,
          {"flash_migration", flash_migration::MESSAGE_PREFIX, FLASH_MIGRATION_VERSION, USAGE}))
    return *answered;
  return run();
}

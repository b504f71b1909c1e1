// The desktop program: one window; closing it ends the program, also in the middle of a run. It
// takes no arguments but --help and --version, and opens no window for them.
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_program.h"
#include "display_check.h"
#include "flash_migration.h"
#include "message_box.h"
#include "package_start.h"
#include "program_arguments.h"
#include "program_name.h"

namespace {

constexpr std::string_view USAGE =
    "Usage: flash_migration_gui [--help | --version]\n"
    "\n"
    "Opens the window in which a legacy Velmora controller is migrated to Dravon: connect the\n"
    "controller, click Start Migration and confirm. It looks for its files as the console\n"
    "program flash_migration does (see flash_migration --help).\n"
    "\n"
    "Exit status: 0 once the window is closed, 1 when it cannot open it (without a graphical\n"
    "display, say), 2 bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  // Before Qt starts any thread: this changes the environment.
  const flash_migration::PackageStart package = flash_migration::take_package_start();
  // Before the display is looked for, so that these answer in a terminal without one too.
  if (const std::optional<int> answered = flash_migration::answer_arguments(
          argc, argv,
          {"flash_migration_gui", "flash_migration_gui: ", FLASH_MIGRATION_VERSION, USAGE}))
    return *answered;
  flash_migration::gui::DisplayHold display = flash_migration::gui::require_display(argc, argv);
  QApplication app(argc, argv);
  display.reset();  // Qt has a connection of its own now
  if (!package.refusal.empty()) {
    const std::string line = flash_migration::MESSAGE_PREFIX + package.refusal;
    std::fprintf(stderr, "%s\n", line.c_str());
    flash_migration::gui::show_modal_box(nullptr, QMessageBox::Critical,
                                         flash_migration::gui::RESULT_BOX_TITLE,
                                         QString::fromStdString(line));
    flash_migration::gui::end_process(1);
  }
  if (package.packaged) flash_migration::set_package_dirs(package.app_dir, package.bundle_dir);
  if (!package.installed_dir.empty()) flash_migration::set_installed_dir(package.installed_dir);
  // Does not return, so nothing of the program is torn down while a worker may still run.
  flash_migration::gui::end_process(flash_migration::gui::run_main_window(app));
}

// The desktop program: one window; closing it ends the program, also in the middle of a run.
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <string>

#include "desktop_program.h"
#include "display_check.h"
#include "flash_migration.h"
#include "message_box.h"
#include "package_start.h"
#include "program_name.h"

int main(int argc, char** argv) {
  // Before Qt starts any thread: this changes the environment.
  const flash_migration::PackageStart package = flash_migration::take_package_start();
  flash_migration::gui::require_display(argc, argv);
  QApplication app(argc, argv);
  if (!package.refusal.empty()) {
    const std::string line = flash_migration::MESSAGE_PREFIX + package.refusal;
    std::fprintf(stderr, "%s\n", line.c_str());
    flash_migration::gui::show_modal_box(nullptr, QMessageBox::Critical,
                                         flash_migration::gui::RESULT_BOX_TITLE,
                                         QString::fromStdString(line));
    flash_migration::gui::end_process(1);
  }
  if (package.packaged) flash_migration::set_package_dirs(package.app_dir, package.bundle_dir);
  // Does not return, so nothing of the program is torn down while a worker may still run.
  flash_migration::gui::end_process(flash_migration::gui::run_main_window(app));
}

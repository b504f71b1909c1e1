// The desktop program: one window; closing it ends the program, also in the middle of a run.
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>

#include "desktop_program.h"
#include "display_check.h"
#include "message_box.h"
#include "package.h"

int main(int argc, char** argv) {
  flash_migration::gui::require_display(argc, argv);
  // Before unpacking: should Qt fail to start, nothing has been unpacked yet to leave behind.
  QApplication app(argc, argv);
  flash_migration::PackageSession package;
  if (package.refused()) {
    std::fprintf(stderr, "%s\n", package.refusal_line().c_str());
    flash_migration::gui::show_modal_box(nullptr, QMessageBox::Critical,
                                         flash_migration::gui::RESULT_BOX_TITLE,
                                         QString::fromStdString(package.refusal_line()));
    flash_migration::gui::end_process(1);
  }
  const int status = flash_migration::gui::run_main_window(app);
  // end_process() runs no destructors, so the unpack directory goes now.
  package.close();
  // Does not return, so nothing of the program is torn down while a worker may still run.
  flash_migration::gui::end_process(status);
}

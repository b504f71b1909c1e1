#include "desktop_program.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "flash_migration_gui.h"

namespace flash_migration::gui {

int run_main_window(QApplication& app) {
  // Lets a desktop match the window to the menu entry that started it.
  QGuiApplication::setDesktopFileName(QStringLiteral("flash_migration_gui"));
  App window;
  window.show();
  return app.exec();
}

void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace flash_migration::gui

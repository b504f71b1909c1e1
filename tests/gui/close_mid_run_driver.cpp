// The desktop program's own way from start to end, with a hand on the window: it confirms a run,
// waits until the tool of that run is running, then closes the window as a user would.
//
// Usage: close_mid_run_driver <app dir> <pid file the tool writes>
// The directory stands in for the program's own, where the images are.
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <string>

#include "desktop_program.h"
#include "flash_migration_gui.h"
#include "gui_test.h"
#include "platform.h"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const std::string exe = std::string(argv[1]) + "/flash_migration_gui";
  const std::string pidfile = argv[2];
  flash_migration::platform().executable_path = [exe] { return exe; };

  QApplication app(argc, argv);
  const gui_test::BoxAnswerer yes(QMessageBox::Yes);
  bool clicked = false;
  QTimer hand;
  QObject::connect(&hand, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget() != nullptr) return;  // the answerer's to close
    flash_migration::gui::App* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* found = dynamic_cast<flash_migration::gui::App*>(widget)) window = found;
    if (window == nullptr || !window->isVisible()) return;
    if (!clicked) {
      clicked = true;
      // Queued, so that the confirmation's own event loop does not run inside this timer.
      QMetaObject::invokeMethod(window->btn, &QPushButton::click, Qt::QueuedConnection);
    } else if (std::filesystem::exists(pidfile)) {
      window->close();
    }
  });
  hand.start(10);
  flash_migration::gui::end_process(flash_migration::gui::run_main_window(app));
}

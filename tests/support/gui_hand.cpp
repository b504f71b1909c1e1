// The hand of gui_test.h, preloaded into the real desktop program (through gui_hand_loader.c) so
// that a test drives the program exactly as a technician would, the program knowing nothing of
// it: it clicks Start Migration, answers Yes, closes the result box, closes the window; and it
// writes down every box it saw.
//
// Environment:
//   GUI_HAND_LOG=<file>         one line per box: "<icon>\t<title>\t<text>", line feeds as "\n"
//   GUI_HAND_CLOSE_WHEN=<file>  close the window as soon as this file exists, say mid-run,
//                               instead of after the result box
//   GUI_HAND_SHOWN_FILE=<file>  do nothing but this: at the window's first paint, write the time
//                               (CLOCK_REALTIME, ns) to the file and close the window, for the
//                               start-up benchmark
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gui_test.h"
#include "wall_clock.h"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

const char* icon_name(QMessageBox::Icon icon) {
  switch (icon) {
    case QMessageBox::Question:
      return "question";
    case QMessageBox::Information:
      return "information";
    case QMessageBox::Warning:
      return "warning";
    case QMessageBox::Critical:
      return "critical";
    default:
      return "none";
  }
}

void note_box(const flash_migration::testing::SeenBox& box) {
  std::string escaped;
  for (char c : box.text.toStdString())
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  std::ofstream(env("GUI_HAND_LOG"), std::ios::app)
      << icon_name(box.icon) << '\t' << box.title.toStdString() << '\t' << escaped << '\n';
}

void start_hand() {
  QObject* app = QCoreApplication::instance();
  if (!env("GUI_HAND_SHOWN_FILE").empty()) {
    // Notes the first paint, then closes the window. The application owns the watcher.
    auto* paint = new flash_migration::testing::FirstPaint([](QWidget* window) {
      std::ofstream(env("GUI_HAND_SHOWN_FILE")) << flash_migration::testing::realtime_ns() << '\n';
      QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    });
    paint->setParent(app);
    return;
  }
  // Lives as long as the program: the application owns it.
  auto* hand = new flash_migration::testing::Hand(QMessageBox::NoButton, note_box);
  hand->setParent(app);
  hand->start_migration();
  const std::string close_when = env("GUI_HAND_CLOSE_WHEN");
  if (close_when.empty()) {
    hand->close_window_when([hand] { return hand->result_answered(); });
  } else {
    hand->close_window_when([close_when] { return std::filesystem::exists(close_when); });
  }
}

}  // namespace

// Runs when the program makes its QApplication, so the hand works in the program's own loop.
Q_COREAPP_STARTUP_FUNCTION(start_hand)

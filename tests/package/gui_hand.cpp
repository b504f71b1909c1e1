// A hand for the desktop package under test. Preloaded into the real program (LD_PRELOAD), it does
// what a technician does: clicks Start Migration, answers Yes, closes the result box, closes the
// window; and it writes down every box it saw. The program itself knows nothing of it.
//
// Environment:
//   GUI_HAND_LOG=<file>         one line per box: "<icon>\t<title>\t<text>", line feeds as "\n"
//   GUI_HAND_CLOSE_WHEN=<file>  close the window as soon as this file exists, say mid-run,
//                               instead of after the result box
//   GUI_HAND_SHOWN_FILE=<file>  do nothing but this: at the window's first paint, write the time
//                               (CLOCK_REALTIME, ns) to the file and close the window, for the
//                               start-up benchmark
#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

void note_box(const QMessageBox* box) {
  std::string text = box->text().toStdString();
  std::string escaped;
  for (char c : text) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  std::ofstream(env("GUI_HAND_LOG"), std::ios::app)
      << icon_name(box->icon()) << '\t' << box->windowTitle().toStdString() << '\t' << escaped
      << '\n';
}

QMainWindow* main_window() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<QMainWindow*>(widget);
    if (window != nullptr && window->isVisible()) return window;
  }
  return nullptr;
}

// Notes the first paint of anything in the main window, then closes it.
class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(object);
    if (done_ || event->type() != QEvent::Paint || widget == nullptr ||
        qobject_cast<QMainWindow*>(widget->window()) == nullptr) {
      return false;
    }
    done_ = true;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::ofstream(env("GUI_HAND_SHOWN_FILE"))
        << static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec << '\n';
    QMetaObject::invokeMethod(widget->window(), &QWidget::close, Qt::QueuedConnection);
    return false;
  }

 private:
  bool done_ = false;
};

void start_hand() {
  if (!env("GUI_HAND_SHOWN_FILE").empty()) {
    QCoreApplication::instance()->installEventFilter(new FirstPaint);
    return;
  }
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [] {
    static QPointer<QMessageBox> last_box;
    static bool clicked_start = false;
    static bool result_closed = false;
    static const std::string close_when = env("GUI_HAND_CLOSE_WHEN");

    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      if (!box->isVisible() || box == last_box) return;
      last_box = box;
      note_box(box);
      QAbstractButton* answer = box->button(QMessageBox::Yes);
      if (answer == nullptr) {
        answer = box->button(QMessageBox::Ok);
        result_closed = clicked_start;
      }
      // Queued, so that the box's own event loop does not end inside this timer.
      if (answer != nullptr) {
        QMetaObject::invokeMethod(answer, &QAbstractButton::click, Qt::QueuedConnection);
      } else {
        QMetaObject::invokeMethod(box, &QDialog::accept, Qt::QueuedConnection);
      }
      return;
    }
    QMainWindow* window = main_window();
    if (window == nullptr) return;
    if (!clicked_start) {
      for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Start Migration")) {
          clicked_start = true;
          QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
        }
      }
    } else if (close_when.empty() ? result_closed : std::filesystem::exists(close_when)) {
      window->close();
    }
  });
  timer->start(10);
}

}  // namespace

// Runs when the program makes its QApplication, so the hand works in the program's own loop.
Q_COREAPP_STARTUP_FUNCTION(start_hand)

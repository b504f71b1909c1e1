/*
 * Works the desktop program from inside its event loop. Hand polls with a timer, and each look
 * takes at most one step: answer the open message box, else queue the click on the start button,
 * else close the window if the condition holds. FirstPaint instead filters the application's
 * events and fires once. Both need the application object to exist first.
 */
#include "gui_test.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMetaObject>
#include <QPushButton>

#include <utility>

namespace flash_migration::testing {
namespace {

QMainWindow* main_window() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<QMainWindow*>(widget);
    if (window != nullptr && window->isVisible()) return window;
  }
  return nullptr;
}

}  // namespace

Hand::Hand(QMessageBox::StandardButton answer, std::function<void(const SeenBox&)> on_box)
    : answer_(answer), on_box_(std::move(on_box)) {
  // The timer keeps firing inside a modal box's own event loop, which is how look() gets to answer
  // a box while the code that opened it waits.
  connect(&timer_, &QTimer::timeout, this, &Hand::look);
  timer_.start(10);
}

void Hand::start_migration() { start_ = true; }

void Hand::close_window_when(std::function<bool()> now) { close_when_ = std::move(now); }

void Hand::look() {
  if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
    // A box answered a moment ago may still be on its way out.
    if (!box->isVisible() || box->property("gui_test_answered").toBool()) return;
    // Marked before the callback and the click, since either may run events and bring look() back
    // to the same box.
    box->setProperty("gui_test_answered", true);
    SeenBox seen{box->icon(), box->windowTitle(), box->text()};
    seen_.append(seen);
    if (on_box_) on_box_(seen);
    QAbstractButton* button = nullptr;
    if (answer_ != QMessageBox::NoButton) {
      button = box->button(answer_);
    } else {
      button = box->button(QMessageBox::Yes);
      if (button == nullptr) button = box->button(QMessageBox::Ok);
    }
    // The confirmation offers Yes, so after the start click only a box without it counts as the
    // result.
    if (clicked_start_ && box->button(QMessageBox::Yes) == nullptr) result_answered_ = true;
    if (button != nullptr) {
      button->click();
    } else {
      box->reject();
    }
    return;
  }
  // Another kind of modal window is left alone, and nothing behind it is touched.
  if (QApplication::activeModalWidget() != nullptr) return;
  QMainWindow* window = main_window();
  if (window == nullptr) return;
  if (start_ && !clicked_start_) {
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("Start Migration")) {
        clicked_start_ = true;
        // Queued, so that the confirmation's own event loop does not run inside this timer.
        QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
      }
    }
    // Ends this look even if the button was not found; the next tick then tries again. Closing is
    // considered only once the click has been queued.
    return;
  }
  if (close_when_ && close_when_()) window->close();
}

FirstPaint::FirstPaint(std::function<void(QWidget*)> then) : then_(std::move(then)) {
  QCoreApplication::instance()->installEventFilter(this);
}

bool FirstPaint::eventFilter(QObject* object, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(object);
  // An empty `then_` means the callback has already run. Returning false lets the event go on to
  // its widget.
  if (!then_ || event->type() != QEvent::Paint || widget == nullptr ||
      qobject_cast<QMainWindow*>(widget->window()) == nullptr) {
    return false;
  }
  // Moved out and cleared before the call, so a paint that arrives while the callback runs cannot
  // start it a second time.
  const std::function<void(QWidget*)> then = std::move(then_);
  then_ = nullptr;
  then(widget->window());
  return false;
}

QString introduction() {
  return QStringLiteral(
      "Velmora Legacy to Dravon Migration Tool\n"
      "\n"
      "This tool is only for converting legacy Velmora controllers to Dravon.\n"
      "It flashes bootloader, partitions, boot_app0, and firmware over USB.\n"
      "\n"
      "Steps:\n"
      "1. Connect the controller with a USB data cable.\n"
      "2. Click Start Migration.\n"
      "3. Wait for the success message.\n"
      "4. Power-cycle the controller.\n");
}

QString logged(const QStringList& texts) {
  QString view;
  for (const QString& text : texts) view += text + QLatin1Char('\n');
  return view;
}

}  // namespace flash_migration::testing

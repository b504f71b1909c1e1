/*
 * A repeating 10 ms timer polls for the active message box, records what it shows, runs the test's
 * callback and then answers it; the text helpers build what the log view should hold. Polling
 * works because a modal box runs its own event loop, in which the timer still fires.
 */
#include "gui_test.h"

#include <QAbstractButton>
#include <QApplication>

namespace gui_test {

BoxAnswerer::BoxAnswerer(QMessageBox::StandardButton answer,
                         std::function<void(const SeenBox&)> on_box)
    : answer_(answer), on_box_(std::move(on_box)) {
  connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::look);
  timer_.start(10);
}

void BoxAnswerer::look() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr || !box->isVisible()) return;
  // A box answered a moment ago may still be on its way out.
  if (box->property("gui_test_answered").toBool()) return;
  // Marked before the callback and the click, so that a tick fired by an event loop inside either
  // one can't record or answer the same box twice.
  box->setProperty("gui_test_answered", true);
  SeenBox seen{box->icon(), box->windowTitle(), box->text()};
  seen_.append(seen);
  if (on_box_) on_box_(seen);
  QAbstractButton* button = box->button(answer_);
  // A box without the wanted button is closed the way Escape would.
  if (button != nullptr) {
    button->click();
  } else {
    box->reject();
  }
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

// An empty list gives an empty string; {"a", "b"} gives "a\nb\n".
QString logged(const QStringList& texts) {
  QString view;
  for (const QString& text : texts) view += text + QLatin1Char('\n');
  return view;
}

}  // namespace gui_test

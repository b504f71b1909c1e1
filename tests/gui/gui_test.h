// Helpers shared by the window's tests: answering the modal boxes that the window opens, and the
// texts the view is expected to hold.
//
// Thread-safety: UI thread only, like the window.
#ifndef FLASH_MIGRATION_TESTS_GUI_GUI_TEST_H_
#define FLASH_MIGRATION_TESTS_GUI_GUI_TEST_H_

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace gui_test {

// What a modal box showed before it was answered.
struct SeenBox {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
  bool operator==(const SeenBox&) const = default;
};

// Answers every modal message box that opens while it lives, from a timer that looks for the
// active modal widget, as a user would: with `answer`, after calling `on_box` (if set) so that a
// test can look at the window while the box holds the UI thread.
class BoxAnswerer : public QObject {
 public:
  explicit BoxAnswerer(QMessageBox::StandardButton answer,
                       std::function<void(const SeenBox&)> on_box = {});

  const QList<SeenBox>& seen() const { return seen_; }

 private:
  void look();

  QMessageBox::StandardButton answer_;
  std::function<void(const SeenBox&)> on_box_;
  QList<SeenBox> seen_;
  QTimer timer_;
};

// The view's text right after construction.
QString introduction();
// The view's text for these log texts, each followed by the line feed that the window adds.
QString logged(const QStringList& texts);

}  // namespace gui_test

#endif  // FLASH_MIGRATION_TESTS_GUI_GUI_TEST_H_

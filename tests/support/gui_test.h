// Helpers for the desktop program's tests: the one hand that works the window as a technician
// would, the moment the window is first painted, and the texts the view is expected to hold. The
// window's own tests use the hand in their process; the real program gets it preloaded
// (gui_hand.cpp, loaded by gui_hand_loader.c).
//
// Thread-safety: UI thread only, like the window.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_GUI_TEST_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_GUI_TEST_H_

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace flash_migration::testing {

// What a modal box showed before it was answered.
struct SeenBox {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
  bool operator==(const SeenBox&) const = default;
};

// Looks at the program from a timer, as a user's eyes would, and while it lives:
// - answers every modal message box that opens, with `answer`, or with NoButton as a technician
//   going ahead does: Yes where the box offers it, OK otherwise. A box without that button is
//   closed the way Escape would. `on_box` runs first, so that a test can look at the window while
//   the box holds the UI thread;
// - when asked, clicks Start Migration once the main window shows, and closes the main window as
//   soon as a condition holds while no box is open.
class Hand : public QObject {
 public:
  explicit Hand(QMessageBox::StandardButton answer = QMessageBox::NoButton,
                std::function<void(const SeenBox&)> on_box = {});

  // Clicks Start Migration once, as soon as the main window is shown.
  void start_migration();
  // Closes the main window as soon as `now` holds.
  void close_window_when(std::function<bool()> now);
  // Whether a box has been answered since Start Migration was clicked: the run's result box.
  bool result_answered() const { return result_answered_; }

  const QList<SeenBox>& seen() const { return seen_; }

 private:
  void look();

  QMessageBox::StandardButton answer_;
  std::function<void(const SeenBox&)> on_box_;
  bool start_ = false;
  bool clicked_start_ = false;
  bool result_answered_ = false;
  std::function<bool()> close_when_;
  QList<SeenBox> seen_;
  QTimer timer_;
};

// Calls `then` with the window, once, at the first paint of anything in a main window: the moment
// the program is first seen. It watches the whole application, so it may be made before any
// window; `then` runs while the paint event is delivered, before the paint itself.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(std::function<void(QWidget* window)> then);
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  std::function<void(QWidget*)> then_;
};

// The view's text right after construction.
QString introduction();
// The view's text for these log texts, each followed by the line feed that the window adds.
QString logged(const QStringList& texts);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_GUI_TEST_H_

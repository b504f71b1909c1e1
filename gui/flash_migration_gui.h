// The desktop program's window: a status line, the Start Migration button and a read-only log.
// A click runs one migration of the core on a detached worker thread; everything the worker has
// to say reaches the window as UiMessage records in the queue `q`, which the window drains on the
// UI thread every 120 ms.
//
// Thread-safety: App and its widgets belong to the UI thread. UiQueue is the one object shared
// with the worker thread; it is safe from any thread. The worker owns a share of the queue, never
// the window, so it may outlive the window.
#ifndef FLASH_MIGRATION_GUI_FLASH_MIGRATION_GUI_H_
#define FLASH_MIGRATION_GUI_FLASH_MIGRATION_GUI_H_

#include <QMainWindow>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace flash_migration::gui {

// One record for the window. `text` is empty for `done`.
struct UiMessage {
  enum class Type : int { log, status, done, error };
  Type type = Type::log;
  QString text;
};

// First in, first out, with no size limit: put() never waits and try_take() reports an empty
// queue instead of waiting. put() is virtual so that a test can look at the state of the process
// at the very moment a record goes in.
class UiQueue {
 public:
  virtual ~UiQueue() = default;
  virtual void put(UiMessage message);
  std::optional<UiMessage> try_take();

 private:
  std::mutex mutex_;
  std::deque<UiMessage> records_;
};

class App : public QMainWindow {
 public:
  App();

  // Appends `text` and one line feed at the end of the log view and keeps the end in sight; the
  // one way text enters the view. A text holding line feeds spans several lines, so a batch of
  // texts joined by line feeds goes in with one call.
  void log(const QString& text);
  // Takes every record in `q` and acts on each in turn, then schedules the next drain 120 ms on.
  void pump();
  // The button's click handler: asks for confirmation, then starts one run on a worker thread.
  void start();
  // Body of the worker thread: one core run reported into `q`. It is handed the queue rather than
  // the window because the window may be gone before the run ends.
  static void worker(std::shared_ptr<UiQueue> q);

  // Members in the order construction makes them.
  std::shared_ptr<UiQueue> q;
  QLabel* status = nullptr;
  QPushButton* btn = nullptr;
  QPlainTextEdit* txt = nullptr;
};

}  // namespace flash_migration::gui

#endif  // FLASH_MIGRATION_GUI_FLASH_MIGRATION_GUI_H_

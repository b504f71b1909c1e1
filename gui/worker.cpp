#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <QPushButton>

#include "failure_report.h"
#include "flash_migration.h"
#include "flash_migration_gui.h"
#include "message_box.h"

namespace flash_migration::gui {
namespace {

const char* const CONFIRM_TITLE = "Confirm Migration";
const char* const CONFIRM_TEXT =
    "This tool is only for legacy-to-Dravon migration and rewrites bootloader, partitions, and "
    "firmware.\n\nContinue?";
const char* const RUNNING_STATUS = "Migrating. Do not unplug USB.";
const char* const FIRST_LOG_TEXT = "Starting migration flash...\n";

// The failure's own line is already in the log above; what the run could tell about its cause is
// too, and is repeated here, where the technician looks first.
QString failed_text(int code, const std::vector<std::string>& causes = {}) {
  QString text = QStringLiteral("Migration failed with exit status %1.").arg(code);
  for (const std::string& cause : causes) text += "\n\n" + QString::fromStdString(cause);
  return text;
}

}  // namespace

void App::start() {
  const auto answer = show_modal_box(this, QMessageBox::Question, CONFIRM_TITLE, CONFIRM_TEXT,
                                     QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  btn->setEnabled(false);
  q->put({UiMessage::Type::status, RUNNING_STATUS});
  q->put({UiMessage::Type::log, FIRST_LOG_TEXT});
  try {
    // Detached: closing the window ends the program without waiting for the run, and the thread
    // holds its own share of the queue, so it never reaches into a window that is gone.
    std::thread(&App::worker, q).detach();
  } catch (const std::system_error& e) {
    // Report it as the run's end, so that the next drain enables the button again.
    q->put({UiMessage::Type::error,
            QStringLiteral("The migration could not be started: %1").arg(e.what())});
  }
}

void App::worker(std::shared_ptr<UiQueue> q) {
  const OutputSink orig_print = current_sink();
  const OutputSink gui_print = [q](const std::string& text, Channel /*every channel*/) {
    q->put({UiMessage::Type::log, QString::fromStdString(text)});
  };
  set_sink(gui_print);

  UiMessage last{UiMessage::Type::done, {}};
  try {
    flash_migration::main();
  } catch (const MigrationAbort& abort) {
    last = {UiMessage::Type::error, failed_text(abort.code, abort.causes)};
  } catch (const SettingsFault& fault) {
    // An expected failure that nothing has written yet: its line goes where the run's lines go.
    gui_print(fault.message, Channel::kStderr);
    last = {UiMessage::Type::error, failed_text(fault.code)};
  } catch (...) {
    last = {UiMessage::Type::error, QString::fromStdString(describe_current_failure())};
  }

  // Put back before the last record, so that whoever sees the run's end sees the old hook.
  set_sink(orig_print);
  q->put(std::move(last));
}

}  // namespace flash_migration::gui

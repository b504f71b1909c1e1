// The worker's cases that need nothing of the platform's serial ports or processes: they reach the
// core only through the platform record (PlatformStandIn). Each platform's worker test derives from
// WorkerCases, adds the cases that need its own stand-ins, and says what the failure report's
// calls read there: the catching of a failure and the recording of its calls differ by platform.
//
// Qt Test runs the private slots of this class in every derived test, before the derived ones.
//
// Thread-safety: UI thread only, like the window.
#ifndef FLASH_MIGRATION_TESTS_GUI_WORKER_CASES_H_
#define FLASH_MIGRATION_TESTS_GUI_WORKER_CASES_H_

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flash_migration.h"
#include "flash_migration_gui.h"
#include "gui_test.h"
#include "platform_stand_in.h"
#include "sandbox.h"

namespace flash_migration::testing {

inline constexpr int kRunLimitMs = 60000;
inline const QString kStartLine = "Starting migration flash...\n";

inline const SeenBox kConfirmBox = {QMessageBox::Question, "Confirm Migration",
                                    "This tool is only for legacy-to-Dravon migration and rewrites "
                                    "bootloader, partitions, and firmware.\n\nContinue?"};

// The port enumerator of the unexpected-failure case: it throws std::runtime_error("the port
// enumerator broke down"). Out of line, so that it is a call of its own in the report.
[[gnu::noinline]] std::optional<std::vector<flash_migration::PortInfo>> enumerator_breaks_down();

// The port enumerator of a run that finds its chip: COM7, a CP2102 bridge.
std::optional<std::vector<flash_migration::PortInfo>> list_com7();

// What a run with default settings writes on `port` up to its summary, one text per line: the
// port search's lines, then the summary with the images in `app_dir` (the platform's separators)
// and its blank line.
QStringList discovery_lines(const QString& port);
QStringList summary_lines(const QString& port, const QString& app_dir);

// A hook standing in for whatever was in force before a run.
struct RecordingSink {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();

  flash_migration::OutputSink sink() const;
  std::vector<std::string> seen() const;
};

class WorkerCases : public QObject {
  Q_OBJECT

 protected:
  std::unique_ptr<Sandbox> sandbox_;
  std::optional<PlatformStandIn> platform_;

  // Points this process at a fresh sandbox: the tool and the images, the program placed in it.
  void make_sandbox();
  QString app_dir() const { return QString::fromStdString(sandbox_->app_dir()); }

  // Clicks the button, answers the confirmation with `answer` and every later box with OK.
  static void click_start(flash_migration::gui::App& app, QMessageBox::StandardButton answer);

 private:
  // Checks the lines of the failure report between its first line and the failure's own (type
  // and message), as this platform writes them. `report` is the whole text, for the messages.
  virtual void check_report_calls(const QStringList& middle, const QString& report) = 0;

 private Q_SLOTS:
  void init();
  void cleanup();

  void answering_no_changes_nothing();
  void an_unexpected_failure_shows_the_failure_below_the_calls();
  void a_settings_value_that_cannot_serve_fails_the_run_plainly_data();
  void a_settings_value_that_cannot_serve_fails_the_run_plainly();
};

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_GUI_WORKER_CASES_H_

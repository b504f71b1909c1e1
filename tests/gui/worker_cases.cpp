#include "worker_cases.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <stdexcept>
#include <string>

#include "workbench.h"

using flash_migration::gui::App;
using flash_migration::gui::UiMessage;

namespace flash_migration::testing {
std::optional<std::vector<flash_migration::PortInfo>> enumerator_breaks_down() {
  throw std::runtime_error("the port enumerator broke down");
}

std::optional<std::vector<flash_migration::PortInfo>> list_com7() {
  return std::vector<flash_migration::PortInfo>{{"COM7", "CP2102 USB to UART Bridge Controller"}};
}

// A line feed inside a text comes on top of the one that logged() adds, so the one ending the last
// text leaves a blank line in the view.
QStringList discovery_lines(const QString& port) {
  return {"Detected ports:", "  - " + port + " (CP2102 USB to UART Bridge Controller)",
          "\nProbing " + port + " ...", "Found ESP device on " + port + "\n"};
}

QStringList summary_lines(const QString& port, const QString& app_dir) {
  QStringList lines = {
      "======================================",
      "   Velmora Legacy to Dravon Migration",
      "======================================\n",
      "Target: Velmora Legacy to Dravon Migration Tool",
      "Using port: " + port,
      "Images:",
  };
  for (const ImageSlot& image : IMAGE_SLOTS) {
    // The path is appended after arg() has run, so a percent sign in the directory is never taken
    // for a placeholder.
    lines << QString("  - %1 @ %2: ").arg(image.name, image.offset) +
                 QDir::toNativeSeparators(app_dir + "/" + image.file);
  }
  lines << "";
  return lines;
}

// The hook holds its own shared pointers, so it may outlive the RecordingSink it came from; the
// lock lets it be called from another thread while seen() reads.
flash_migration::OutputSink RecordingSink::sink() const {
  return [mutex = mutex, lines = lines](const std::string& text, flash_migration::Channel) {
    std::lock_guard lock(*mutex);
    lines->push_back(text);
  };
}

std::vector<std::string> RecordingSink::seen() const {
  std::lock_guard lock(*mutex);
  return *lines;
}

// Changes the environment of the test process itself, so it has to run before the App is built and
// before a tool is started.
void WorkerCases::make_sandbox() {
  sandbox_ = std::make_unique<Sandbox>();
  sandbox_->write_images();
  for (const EnvChange& change : sandbox_->environment()) {
    // Preloading is done for the whole process by CTest; it cannot change now.
    if (change.name == "LD_PRELOAD" || change.name == "ASAN_OPTIONS") continue;
    // A change without a value means that the variable must be absent, which is not the same as
    // empty.
    if (change.value)
      qputenv(change.name.c_str(), QByteArray::fromStdString(*change.value));
    else
      qunsetenv(change.name.c_str());
  }
  qputenv("ESPTOOL_STANDIN_QUIET", "1");
  platform_->place_program(sandbox_->app_dir(), "flash_migration_gui");
}

// The hand lives only until this returns, so a case that expects a result box makes a Hand of its
// own. A failed QCOMPARE leaves only this helper; the calling case goes on.
void WorkerCases::click_start(App& app, QMessageBox::StandardButton answer) {
  Hand confirm(answer);
  // The click returns once the confirmation is answered.
  app.btn->click();
  QCOMPARE(confirm.seen(), QList<SeenBox>{kConfirmBox});
}

void WorkerCases::init() { platform_.emplace(); }

void WorkerCases::cleanup() {
  platform_.reset();
  flash_migration::set_sink(flash_migration::default_sink);
  sandbox_.reset();
}

void WorkerCases::answering_no_changes_nothing() {
  make_sandbox();
  // A port to probe: a run, had one started, would call the tool.
  platform_.value()->enumerate_ports = list_com7;
  RecordingSink before;
  flash_migration::set_sink(before.sink());
  App app;
  click_start(app, QMessageBox::No);

  QVERIFY(app.btn->isEnabled());
  // Looked at before the event loop runs again, so a message queued by the click could not have
  // been drained yet.
  QVERIFY(!app.q->try_take().has_value());
  // Let a few drains pass; a run, had one started, would by then have probed the port.
  app.q->put({UiMessage::Type::status, "drained"});
  QTRY_COMPARE(app.status->text(), QString("drained"));
  // The second message is put only once the first has been shown, so it takes a further drain to
  // appear.
  app.q->put({UiMessage::Type::status, "drained again"});
  QTRY_COMPARE(app.status->text(), QString("drained again"));
  QCOMPARE(app.txt->toPlainText(), introduction());
  QVERIFY(sandbox_->tool_calls().empty());
  // Reaches the recorder only if answering No left the hook in place.
  flash_migration::emit("still ours");
  QCOMPARE(before.seen(), std::vector<std::string>{"still ours"});
}

void WorkerCases::an_unexpected_failure_shows_the_failure_below_the_calls() {
  make_sandbox();
  platform_.value()->enumerate_ports = enumerator_breaks_down;
  RecordingSink before;
  flash_migration::set_sink(before.sink());
  App app;
  click_start(app, QMessageBox::Yes);

  // No events are handled between the click's return and the wait below, so this hand is there
  // before the result box can open.
  Hand result(QMessageBox::Ok);
  QTRY_COMPARE_WITH_TIMEOUT(result.seen().size(), 1, kRunLimitMs);
  const SeenBox box = result.seen().front();
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.title, QString("Velmora Migration"));
  QCOMPARE(app.status->text(), QString("Migration failed."));
  QVERIFY(app.btn->isEnabled());
  // The enumerator throws before the port search has written a line, so the log ends at the start
  // line; the failure itself shows only in the box.
  QCOMPARE(app.txt->toPlainText(), introduction() + logged({kStartLine}));
  flash_migration::emit("after");
  QCOMPARE(before.seen(), std::vector<std::string>{"after"});

  const QStringList lines = box.text.split('\n');
  // First line, at least one call, last line: with 3 lines, mid(1, 1) below passes on exactly one
  // call.
  QVERIFY2(lines.size() >= 3, qPrintable(box.text));
  QCOMPARE(lines.first(), QString("The migration stopped on an unexpected failure."));
  QCOMPARE(lines.last(), QString("std::runtime_error: the port enumerator broke down"));
  check_report_calls(lines.mid(1, lines.size() - 2), box.text);
}

// The run stops where it comes to the value, after the probe, and the technician reads why in
// the log: a mistake in the settings file, not a fault of the program, so no calls are shown.
void WorkerCases::a_settings_value_that_cannot_serve_fails_the_run_plainly_data() {
  QTest::addColumn<QString>("settings");
  QTest::addColumn<bool>("after_summary");  // else right after the discovery, before the banner
  QTest::addColumn<QString>("line");
  QTest::newRow("baud_try a number")
      << R"({"baud_try": 5})" << true
      << "migration_version.json: baud_try must be a list of baud rates, not a number.";
  // With the erase off the value is still refused, at the same place in the log.
  QTest::newRow("baud_try a text, with the erase off")
      << R"({"baud_try": "115200", "erase_first": false})" << true
      << "migration_version.json: baud_try must be a list of baud rates, not a text.";
  // The summary lists the image files by name, so a bad name stops the run before the banner.
  QTest::newRow("an image file name that is a number")
      << R"({"images": {"partitions": 7}})" << false
      << "migration_version.json: the file name of image partitions must be a text, not a number.";
}

void WorkerCases::a_settings_value_that_cannot_serve_fails_the_run_plainly() {
  QFETCH(QString, settings);
  QFETCH(bool, after_summary);
  QFETCH(QString, line);
  make_sandbox();
  // Has to follow make_sandbox(), which creates the sandbox written to here.
  sandbox_->dir().write_file("app/migration_version.json", settings.toStdString());
  const QString port = "COM7";
  platform_.value()->enumerate_ports = list_com7;
  RecordingSink before;
  flash_migration::set_sink(before.sink());
  App app;
  click_start(app, QMessageBox::Yes);

  Hand result(QMessageBox::Ok);
  QTRY_COMPARE_WITH_TIMEOUT(result.seen().size(), 1, kRunLimitMs);
  // The box gives just the exit status, unlike the report for an unexpected failure; the reason is
  // the last line of the log.
  QCOMPARE(result.seen().front(), (SeenBox{QMessageBox::Critical, "Velmora Migration",
                                           "Migration failed with exit status 1."}));
  QCOMPARE(app.status->text(), QString("Migration failed."));
  QVERIFY(app.btn->isEnabled());

  QStringList run = discovery_lines(port);
  if (after_summary) run << summary_lines(port, app_dir());
  run << line;
  QCOMPARE(app.txt->toPlainText(), introduction() + logged({kStartLine}) + logged(run));
  QCOMPARE(sandbox_->tool_calls().size(), 1u);  // the probe, and no erase or write
  flash_migration::emit("after");
  QCOMPARE(before.seen(), std::vector<std::string>{"after"});
}

}  // namespace flash_migration::testing

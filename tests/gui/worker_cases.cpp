/*
 * Drives the window from the button's click to its outcome with the platform's port enumerator
 * replaced, then compares the box, the status, the log and the output hook. Qt Test calls init
 * before each case, and make_sandbox relies on the platform record it creates; cleanup undoes
 * both. A RecordingSink set before the click shows which lines reach the earlier hook.
 */
#include "worker_cases.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

using flash_migration::gui::App;
using flash_migration::gui::UiMessage;

namespace flash_migration::testing {
std::optional<std::vector<flash_migration::PortInfo>> enumerator_breaks_down() {
  throw std::runtime_error("the port enumerator broke down");
}

// The hook captures the shared pointers by value, not `this`, so it stays valid when a failed
// check leaves the case early and destroys the RecordingSink before cleanup replaces the hook.
flash_migration::OutputSink RecordingSink::sink() const {
  return [mutex = mutex, lines = lines](const std::string& text, flash_migration::Channel) {
    std::lock_guard lock(*mutex);
    lines->push_back(text);
  };
}

// Returns a copy made under the lock, so the caller can compare it while another thread writes.
std::vector<std::string> RecordingSink::seen() const {
  std::lock_guard lock(*mutex);
  return *lines;
}

void WorkerCases::make_sandbox() {
  sandbox_ = std::make_unique<Sandbox>();
  sandbox_->write_images();
  for (const EnvChange& change : sandbox_->environment()) {
    // Preloading is done for the whole process by CTest; it cannot change now.
    if (change.name == "LD_PRELOAD" || change.name == "ASAN_OPTIONS") continue;
    // A change without a value removes the variable, so that an inherited setting doesn't reach
    // the run.
    if (change.value)
      qputenv(change.name.c_str(), QByteArray::fromStdString(*change.value));
    else
      qunsetenv(change.name.c_str());
  }
  qputenv("ESPTOOL_STANDIN_QUIET", "1");
  platform_->place_program(sandbox_->app_dir(), "flash_migration_gui");
}

void WorkerCases::click_start(App& app, QMessageBox::StandardButton answer) {
  Hand confirm(answer);
  // The click returns once the confirmation is answered.
  app.btn->click();
  QCOMPARE(confirm.seen(), QList<SeenBox>{kConfirmBox});
}

void WorkerCases::init() { platform_.emplace(); }

// Qt Test calls this after a failed case too, so a hook set there doesn't carry over to the next
// one.
void WorkerCases::cleanup() {
  platform_.reset();
  flash_migration::set_sink(flash_migration::default_sink);
  sandbox_.reset();
}

void WorkerCases::answering_no_changes_nothing() {
  make_sandbox();
  // A port to probe: a run, had one started, would call the tool.
  platform_.value()->enumerate_ports = [] {
    return std::optional<std::vector<PortInfo>>{{{"COM7", "CP2102 USB to UART Bridge Controller"}}};
  };
  RecordingSink before;
  flash_migration::set_sink(before.sink());
  App app;
  click_start(app, QMessageBox::No);

  QVERIFY(app.btn->isEnabled());
  QVERIFY(!app.q->try_take().has_value());
  // Let a few drains pass; a run, had one started, would by then have probed the port.
  app.q->put({UiMessage::Type::status, "drained"});
  // The wait runs the event loop, which lets the window take the record off the queue.
  QTRY_COMPARE(app.status->text(), QString("drained"));
  app.q->put({UiMessage::Type::status, "drained again"});
  QTRY_COMPARE(app.status->text(), QString("drained again"));
  QCOMPARE(app.txt->toPlainText(), introduction());
  QVERIFY(sandbox_->tool_calls().empty());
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

  Hand result(QMessageBox::Ok);
  QTRY_COMPARE_WITH_TIMEOUT(result.seen().size(), 1, kRunLimitMs);
  const SeenBox box = result.seen().front();
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.title, QString("Velmora Migration"));
  QCOMPARE(app.status->text(), QString("Migration failed."));
  QVERIFY(app.btn->isEnabled());
  // The enumerator throws before any port is listed, so the start line is all that the run logs.
  QCOMPARE(app.txt->toPlainText(), introduction() + logged({kStartLine}));
  flash_migration::emit("after");
  QCOMPARE(before.seen(), std::vector<std::string>{"after"});

  const QStringList lines = box.text.split('\n');
  QVERIFY2(lines.size() >= 3, qPrintable(box.text));
  QCOMPARE(lines.first(), QString("The migration stopped on an unexpected failure."));
  QCOMPARE(lines.last(), QString("std::runtime_error: the port enumerator broke down"));
  // Leaves out the first and last lines, checked above: of 5 lines, mid(1, 3) passes on the middle
  // three.
  check_report_calls(lines.mid(1, lines.size() - 2), box.text);
}

}  // namespace flash_migration::testing

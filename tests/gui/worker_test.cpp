// Whole runs from the button through the real core, with the stand-in tool on PATH and the
// stand-in port list preloaded into this process (see CMakeLists.txt). The core finds the images
// next to what it takes for its executable, which each test points into a sandbox.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "flash_migration.h"
#include "flash_migration_gui.h"
#include "gui_test.h"
#include "no_device.h"
#include "platform_stand_in.h"
#include "sandbox.h"
#include "tool_log.h"
#include "usb_bridges.h"

using flash_migration::gui::App;
using flash_migration::gui::UiMessage;

namespace flash_migration::testing {
namespace {

constexpr int kRunLimitMs = 60000;
const QString kStartLine = "Starting migration flash...\n";
const QString kBridge = "/dev/ttyUSB0";

// A hook standing in for whatever was in force before a run.
struct RecordingSink {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();

  flash_migration::OutputSink sink() const {
    return [mutex = mutex, lines = lines](const std::string& text, flash_migration::Channel) {
      std::lock_guard lock(*mutex);
      lines->push_back(text);
    };
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(*mutex);
    return *lines;
  }
};

// Every line a successful run with default settings writes, one text per line.
QStringList successful_run_lines(const QString& port, const QString& app_dir) {
  QStringList lines = {
      "Detected ports:",
      "  - " + port + " (CP2102 USB to UART Bridge Controller)",
      "\nProbing " + port + " ...",
      "Found ESP device on " + port + "\n",
      "======================================",
      "   Velmora Legacy to Dravon Migration",
      "======================================\n",
      "Target: Velmora Legacy to Dravon Migration Tool",
      "Using port: " + port,
      "Images:",
  };
  const QStringList names = {"bootloader", "partitions", "boot_app0", "firmware"};
  const QStringList offsets = {"0x1000", "0x8000", "0xE000", "0x10000"};
  for (int i = 0; i < 4; ++i)
    lines << "  - " + names[i] + " @ " + offsets[i] + ": " + app_dir + "/" + names[i] + ".bin";
  lines << "";
  lines << "Erasing full flash @ 921600 baud ...";
  for (int i = 0; i < 4; ++i)
    lines << "Flashing " + names[i] + " @ " + offsets[i] + " with baud 921600 ...";
  for (int i = 0; i < 4; ++i) lines << "Verifying " + names[i] + " @ " + offsets[i] + " ...";
  lines << "\nMigration flash completed successfully.";
  lines << "Power-cycle the controller and confirm it boots into Dravon.\n";
  return lines;
}

const QString kNoPortsError =
    "\nERROR: No serial ports detected. Plug the controller in with a USB data cable.\n"
    "If this is Windows, install the Silicon Labs CP210x USB-to-UART driver first.\n";

const SeenBox kConfirmBox = {QMessageBox::Question, "Confirm Migration",
                             "This tool is only for legacy-to-Dravon migration and rewrites "
                             "bootloader, partitions, and firmware.\n\nContinue?"};
const SeenBox kSuccessBox = {QMessageBox::Information, "Velmora Migration",
                             "Migration flash completed successfully."};
const SeenBox kAbortBox = {QMessageBox::Critical, "Velmora Migration",
                           "Migration failed with exit status 1."};

// Writes a line through the hook in force at the moment a run's final record goes in.
class WatchedQueue : public flash_migration::gui::UiQueue {
 public:
  static constexpr const char* kLine = "written as the final record goes in";
  void put(UiMessage message) override {
    if (message.type == UiMessage::Type::done || message.type == UiMessage::Type::error)
      flash_migration::emit(kLine);
    UiQueue::put(std::move(message));
  }
};

[[gnu::noinline]] std::optional<std::vector<flash_migration::PortInfo>> enumerator_breaks_down() {
  throw std::runtime_error("the port enumerator broke down");
}

}  // namespace

class WorkerTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Sandbox> sandbox_;
  std::optional<PlatformStandIn> platform_;

  // Points this process at a fresh sandbox: the tool, the port fixture and the images.
  void use_sandbox(const std::string& ports) {
    sandbox_ = std::make_unique<Sandbox>();
    sandbox_->write_images();
    sandbox_->set_ports(ports);
    for (const EnvChange& change : sandbox_->environment()) {
      // Preloading is done for the whole process by CTest; it cannot change now.
      if (change.name == "LD_PRELOAD" || change.name == "ASAN_OPTIONS") continue;
      if (change.value)
        qputenv(change.name.c_str(), QByteArray::fromStdString(*change.value));
      else
        qunsetenv(change.name.c_str());
    }
    qputenv("ESPTOOL_STANDIN_QUIET", "1");
    platform_->place_program(sandbox_->app_dir(), "flash_migration_gui");
  }

  QString app_dir() const { return QString::fromStdString(sandbox_->app_dir()); }

  // Clicks the button, answers the confirmation with `answer` and every later box with OK.
  static void click_start(App& app, QMessageBox::StandardButton answer) {
    Hand confirm(answer);
    // The click returns once the confirmation is answered.
    app.btn->click();
    QCOMPARE(confirm.seen(), QList<SeenBox>{kConfirmBox});
  }

 private Q_SLOTS:
  void init() { platform_.emplace(); }
  void cleanup() {
    platform_.reset();
    flash_migration::set_sink(flash_migration::default_sink);
    sandbox_.reset();
  }

  void successful_run() {
    use_sandbox("/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n");
    App app;
    app.show();
    click_start(app, QMessageBox::Yes);
    QVERIFY(!app.btn->isEnabled());

    Hand result(QMessageBox::Ok);
    QTRY_COMPARE_WITH_TIMEOUT(result.seen().size(), 1, kRunLimitMs);
    QCOMPARE(result.seen().front(), kSuccessBox);
    QCOMPARE(app.txt->toPlainText(), introduction() + logged({kStartLine}) +
                                         logged(successful_run_lines(kBridge, app_dir())));
    QCOMPARE(app.status->text(), QString("Migration completed."));
    QVERIFY(app.btn->isEnabled());
    // The real tool ran: the probe, the erase, four writes and four verifications.
    QCOMPARE(sandbox_->tool_calls().size(), 10u);
  }

  void the_status_and_first_line_come_before_the_run() {
    use_sandbox("/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n");
    // The probe does not end until the test ends it, which holds the run where it stands.
    const std::string pidfile = sandbox_->dir().at("probe.pid");
    sandbox_->set_script({"pidfile " + pidfile + " sleep 60000 0"});
    App app;
    click_start(app, QMessageBox::Yes);
    QVERIFY(!app.btn->isEnabled());
    QTRY_VERIFY(read_tool_pid(pidfile) > 0);
    QTRY_COMPARE(app.status->text(), QString("Migrating. Do not unplug USB."));
    QTRY_COMPARE(app.txt->toPlainText(),
                 introduction() + logged({kStartLine, "Detected ports:",
                                          "  - /dev/ttyUSB0 (CP2102 USB to UART Bridge Controller)",
                                          "\nProbing /dev/ttyUSB0 ..."}));
    QVERIFY(!app.btn->isEnabled());

    QCOMPARE(::kill(read_tool_pid(pidfile), SIGKILL), 0);
    Hand result(QMessageBox::Ok);
    QTRY_COMPARE_WITH_TIMEOUT(result.seen().size(), 1, kRunLimitMs);
    QCOMPARE(result.seen().front(), kAbortBox);
    QVERIFY(app.txt->toPlainText().contains(
        "\n\nERROR: No ESP32 device responded on the detected serial ports.\n"));
    QVERIFY(app.btn->isEnabled());
  }

  void run_without_ports_fails_with_the_abort_in_the_log() {
    use_sandbox("");
    App app;
    app.show();
    click_start(app, QMessageBox::Yes);

    Hand result(QMessageBox::Ok);
    QTRY_COMPARE_WITH_TIMEOUT(result.seen().size(), 1, kRunLimitMs);
    QCOMPARE(result.seen().front(), kAbortBox);
    QCOMPARE(app.txt->toPlainText(), introduction() + logged({kStartLine, kNoPortsError}));
    QCOMPARE(app.status->text(), QString("Migration failed."));
    QVERIFY(app.btn->isEnabled());
    QVERIFY(sandbox_->tool_calls().empty());
  }

  // What the run can tell about the cause follows the error line in the log, and the error box
  // repeats it below its own line.
  void a_known_cause_follows_the_error_in_the_log_and_the_box() {
    use_sandbox("");
    const UsbBridge bridge = *known_bridge(0x10C4, 0xEA60);
    (*platform_)->inspect_ports = [bridge](const std::vector<PortInfo>&) {
      return std::vector<NoDeviceCause>{BridgeTaken{bridge, {{812, "brltty"}}, {}}};
    };
    const QString paragraph = QString::fromStdString(
        cause_paragraphs({BridgeTaken{bridge, {{812, "brltty"}}, {}}}).at(0));
    QVERIFY(paragraph.contains("brltty (process 812)"));
    App app;
    app.show();
    click_start(app, QMessageBox::Yes);

    Hand result(QMessageBox::Ok);
    QTRY_COMPARE_WITH_TIMEOUT(result.seen().size(), 1, kRunLimitMs);
    QCOMPARE(result.seen().front(),
             (SeenBox{QMessageBox::Critical, "Velmora Migration",
                      "Migration failed with exit status 1.\n\n" + paragraph}));
    QCOMPARE(app.txt->toPlainText(),
             introduction() + logged({kStartLine, kNoPortsError, paragraph + "\n"}));
    QCOMPARE(app.status->text(), QString("Migration failed."));
  }

  void answering_no_changes_nothing() {
    use_sandbox("/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n");
    RecordingSink before;
    flash_migration::set_sink(before.sink());
    App app;
    click_start(app, QMessageBox::No);

    QVERIFY(app.btn->isEnabled());
    QVERIFY(!app.q->try_take().has_value());
    // Let a few drains pass; a run, had one started, would by then have probed the port.
    app.q->put({UiMessage::Type::status, "drained"});
    QTRY_COMPARE(app.status->text(), QString("drained"));
    app.q->put({UiMessage::Type::status, "drained again"});
    QTRY_COMPARE(app.status->text(), QString("drained again"));
    QCOMPARE(app.txt->toPlainText(), introduction());
    QVERIFY(sandbox_->tool_calls().empty());
    flash_migration::emit("still ours");
    QCOMPARE(before.seen(), std::vector<std::string>{"still ours"});
  }

  void a_second_run_appends_below_the_first() {
    use_sandbox("/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n");
    App app;
    app.show();
    {
      click_start(app, QMessageBox::Yes);
      Hand result(QMessageBox::Ok);
      QTRY_COMPARE_WITH_TIMEOUT(result.seen().size(), 1, kRunLimitMs);
      QCOMPARE(result.seen().front(), kSuccessBox);
    }
    sandbox_->set_ports("");  // the controller was unplugged
    {
      click_start(app, QMessageBox::Yes);
      QVERIFY(!app.btn->isEnabled());
      Hand result(QMessageBox::Ok);
      QTRY_COMPARE_WITH_TIMEOUT(result.seen().size(), 1, kRunLimitMs);
      QCOMPARE(result.seen().front(), kAbortBox);
    }
    QCOMPARE(app.txt->toPlainText(), introduction() + logged({kStartLine}) +
                                         logged(successful_run_lines(kBridge, app_dir())) +
                                         logged({kStartLine, kNoPortsError}));
    QCOMPARE(app.status->text(), QString("Migration failed."));
    QVERIFY(app.btn->isEnabled());
  }

  void the_previous_hook_is_back_after_a_failed_run() {
    use_sandbox("");
    RecordingSink before;
    flash_migration::set_sink(before.sink());
    App app;
    click_start(app, QMessageBox::Yes);

    // By the time the window shows the run's end, the hook must be the old one again.
    Hand result(QMessageBox::Ok,
                [](const SeenBox&) { flash_migration::emit("while the box is open"); });
    QTRY_COMPARE_WITH_TIMEOUT(result.seen().size(), 1, kRunLimitMs);
    flash_migration::emit("after the run", flash_migration::Channel::kStderr);
    QCOMPARE(before.seen(), (std::vector<std::string>{"while the box is open", "after the run"}));
    // And the run's own lines went to the log, not to the old hook.
    app.q->put({UiMessage::Type::status, "drained"});
    QTRY_COMPARE(app.status->text(), QString("drained"));
    QCOMPARE(app.txt->toPlainText(), introduction() + logged({kStartLine, kNoPortsError}));
  }

  void the_previous_hook_is_in_force_when_the_final_record_goes_in_data() {
    QTest::addColumn<QString>("ports");
    QTest::addColumn<UiMessage::Type>("last");
    QTest::newRow("a successful run") << "/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n"
                                      << UiMessage::Type::done;
    QTest::newRow("an aborted run") << "" << UiMessage::Type::error;
  }

  void the_previous_hook_is_in_force_when_the_final_record_goes_in() {
    QFETCH(QString, ports);
    QFETCH(UiMessage::Type, last);
    use_sandbox(ports.toStdString());
    RecordingSink before;
    flash_migration::set_sink(before.sink());
    const auto q = std::make_shared<WatchedQueue>();
    std::thread(&App::worker, q).join();

    QCOMPARE(before.seen(), std::vector<std::string>{WatchedQueue::kLine});
    std::vector<UiMessage> records;
    while (std::optional<UiMessage> record = q->try_take()) records.push_back(*record);
    QVERIFY(!records.empty());
    QCOMPARE(records.back().type, last);
    for (const UiMessage& record : records) QVERIFY(record.text != WatchedQueue::kLine);
  }

  void an_unexpected_failure_shows_the_calls_and_the_failure() {
    use_sandbox("");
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
    QCOMPARE(app.txt->toPlainText(), introduction() + logged({kStartLine}));
    flash_migration::emit("after");
    QCOMPARE(before.seen(), std::vector<std::string>{"after"});

    const QStringList lines = box.text.split('\n');
    QVERIFY2(lines.size() >= 5, qPrintable(box.text));
    QCOMPARE(lines.first(), QString("The migration stopped on an unexpected failure."));
    QCOMPARE(lines[1], QString("Calls, from the worker down to the failure:"));
    QCOMPARE(lines.last(), QString("std::runtime_error: the port enumerator broke down"));
    // The calls run from the worker, through the core, to the function that threw: they were
    // taken where the failure was thrown, not where the worker caught it.
    const QStringList calls = lines.mid(2, lines.size() - 3);
    QVERIFY2(calls.first().contains("App::worker"), qPrintable(box.text));
    QVERIFY2(calls.last().contains("enumerator_breaks_down"), qPrintable(box.text));
    const auto core_main = std::find_if(calls.begin(), calls.end(), [](const QString& call) {
      return call.contains("flash_migration::main()");
    });
    QVERIFY2(core_main != calls.end() && core_main != calls.begin() && core_main != calls.end() - 1,
             qPrintable(box.text));
    for (const QString& call : calls) QVERIFY2(call.startsWith("  "), qPrintable(box.text));
  }
};

}  // namespace flash_migration::testing

QTEST_MAIN(flash_migration::testing::WorkerTest)
#include "worker_test.moc"

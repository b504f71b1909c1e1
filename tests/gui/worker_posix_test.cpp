// Whole runs from the button through the real core, with the stand-in tool on PATH and the
// stand-in port list preloaded into this process (see CMakeLists.txt), beside the cases every
// platform shares (worker_cases.h). The core finds the images next to what it takes for its
// executable, which each test points into a sandbox.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console_expected.h"
#include "no_device.h"
#include "tool_log.h"
#include "usb_bridges.h"
#include "workbench.h"
#include "worker_cases.h"

using flash_migration::gui::App;
using flash_migration::gui::UiMessage;

namespace flash_migration::testing {
namespace {

const QString kBridge = "/dev/ttyUSB0";

// Every line a successful run with default settings writes, one text per line.
QStringList successful_run_lines(const QString& port, const QString& app_dir) {
  QStringList lines = discovery_lines(port) + summary_lines(port, app_dir);
  lines << "Erasing full flash @ 921600 baud ...";
  for (const ImageSlot& image : IMAGE_SLOTS)
    lines << QString("Flashing %1 @ %2 with baud 921600 ...").arg(image.name, image.offset);
  for (const ImageSlot& image : IMAGE_SLOTS)
    lines << QString("Verifying %1 @ %2 ...").arg(image.name, image.offset);
  lines << "\nMigration flash completed successfully.";
  lines << "Power-cycle the controller and confirm it boots into Dravon.\n";
  return lines;
}

const QString kNoPortsError = QString::fromStdString(kDriverHintLine);

const SeenBox kSuccessBox = {QMessageBox::Information, "Velmora Migration",
                             "Migration flash completed successfully."};
const SeenBox kAbortBox = {QMessageBox::Critical, "Velmora Migration",
                           "Migration failed with exit status 1."};
// After the no-ports line, when the stand-in lists no port at all: nothing on USB shows.
const QString kNoUsbParagraph = QString::fromStdString(kNoUsbSerialPortParagraph);
const SeenBox kNoPortsBox = {QMessageBox::Critical, "Velmora Migration",
                             "Migration failed with exit status 1.\n\n" + kNoUsbParagraph};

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

}  // namespace

class WorkerTest : public WorkerCases {
  Q_OBJECT

  // A fresh sandbox, with `ports` as the port list the preloaded stand-in reads.
  void use_sandbox(const std::string& ports) {
    make_sandbox();
    sandbox_->set_ports(ports);
  }

  // The calls run from the worker, through the core, to the function that threw: they were taken
  // where the failure was thrown, not where the worker caught it.
  void check_report_calls(const QStringList& middle, const QString& report) override {
    QVERIFY2(middle.size() >= 3, qPrintable(report));
    QCOMPARE(middle.first(), QString("Calls, from the worker down to the failure:"));
    const QStringList calls = middle.mid(1);
    QVERIFY2(calls.first().contains("App::worker"), qPrintable(report));
    QVERIFY2(calls.last().contains("enumerator_breaks_down"), qPrintable(report));
    const auto core_main = std::find_if(calls.begin(), calls.end(), [](const QString& call) {
      return call.contains("flash_migration::main()");
    });
    QVERIFY2(core_main != calls.end() && core_main != calls.begin() && core_main != calls.end() - 1,
             qPrintable(report));
    for (const QString& call : calls) QVERIFY2(call.startsWith("  "), qPrintable(report));
  }

 private Q_SLOTS:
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
    QCOMPARE(result.seen().front(), kNoPortsBox);
    QCOMPARE(app.txt->toPlainText(),
             introduction() + logged({kStartLine, kNoPortsError, kNoUsbParagraph + "\n"}));
    QCOMPARE(app.status->text(), QString("Migration failed."));
    QVERIFY(app.btn->isEnabled());
    QVERIFY(sandbox_->tool_calls().empty());
  }

  // What the run can tell about the cause follows the error line in the log, and the error box
  // repeats it below its own line, whichever cause it is and however many lines it takes.
  void a_known_cause_follows_the_error_in_the_log_and_the_box_data() {
    QTest::addColumn<int>("cause");  // in causes() below
    QTest::addColumn<QString>("shown");
    // With nothing listed, "no serial port on USB" follows unless the cause names a USB device.
    QTest::addColumn<bool>("no_usb_follows");
    QTest::newRow("a bridge taken by brltty") << 0 << "brltty (process 812)" << false;
    QTest::newRow("a plain file in the port's place")
        << 1 << "Remove it with: sudo rm /dev/ttyUSB0" << true;
  }

  void a_known_cause_follows_the_error_in_the_log_and_the_box() {
    QFETCH(int, cause);
    QFETCH(QString, shown);
    QFETCH(bool, no_usb_follows);
    const NoDeviceCause causes[] = {
        BridgeTaken{*known_bridge(0x10C4, 0xEA60), {{812, "brltty"}}, {}},
        PortIsPlainFile{"/dev/ttyUSB0", "/dev/ttyUSB0"},
    };
    const NoDeviceCause known = causes[cause];
    use_sandbox("");
    (*platform_)->inspect_ports = [known](const std::vector<PortInfo>&) {
      return std::vector<NoDeviceCause>{known};
    };
    const QString cause_paragraph = QString::fromStdString(cause_paragraphs({known}).at(0));
    QVERIFY(cause_paragraph.contains(shown));
    const QString paragraph =
        no_usb_follows ? cause_paragraph + "\n\n" + kNoUsbParagraph : cause_paragraph;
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
      QCOMPARE(result.seen().front(), kNoPortsBox);
    }
    QCOMPARE(app.txt->toPlainText(),
             introduction() + logged({kStartLine}) +
                 logged(successful_run_lines(kBridge, app_dir())) +
                 logged({kStartLine, kNoPortsError, kNoUsbParagraph + "\n"}));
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
    QCOMPARE(app.txt->toPlainText(),
             introduction() + logged({kStartLine, kNoPortsError, kNoUsbParagraph + "\n"}));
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
};

}  // namespace flash_migration::testing

QTEST_MAIN(flash_migration::testing::WorkerTest)
#include "worker_posix_test.moc"

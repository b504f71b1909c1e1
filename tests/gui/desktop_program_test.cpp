// The desktop program as a process: closing the window in the middle of a run ends the program at
// once, with status 0, and leaves the running tool alone; a port held open by another program, and
// a chip silent behind its bridge, are named in its error box; without a display it says so and
// ends with status 1. Run in a child process, since the program ends its process.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <QTest>

#include <chrono>
#include <filesystem>
#include <string>

#include "console_expected.h"
#include "fake_sys.h"
#include "files.h"
#include "hand_preload.h"
#include "held_port.h"
#include "run_program.h"
#include "sandbox.h"
#include "silent_terminal.h"
#include "tool_log.h"
#include "virtual_display.h"
#include "workbench.h"

namespace flash_migration::testing {

class DesktopProgramTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void closing_mid_run_ends_the_program_and_leaves_the_tool_running() {
    Sandbox sandbox;
    sandbox.write_images();
    sandbox.set_ports("/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n");
    const std::string pidfile = sandbox.dir().at("erase.pid");
    // The probe answers; the erase then runs for far longer than the test waits.
    sandbox.set_script({"0", "pidfile " + pidfile + " sleep 120000 0"});

    // The real program, with the tests' hand preloaded: it clicks Start Migration, answers Yes,
    // and closes the window once the erase is running.
    const std::string program_file = sandbox.install_program(DESKTOP_PROGRAM);
    const std::vector<EnvChange> env =
        with_preloaded_hand(sandbox.environment(), sandbox.dir(), {.close_when = pidfile});
    RunningProgram program = start_program({{program_file}, sandbox.root(), env});
    const std::optional<RunResult> result = program.wait_for(std::chrono::seconds(60));
    QVERIFY2(result.has_value(), "the program did not end after its window was closed");

    const pid_t tool = read_tool_pid(pidfile);
    const bool tool_running = tool > 0 && process_running(tool);
    if (tool > 0) ::kill(tool, SIGKILL);
    QVERIFY2(result->status == 0, result->err.c_str());
    QVERIFY2(tool > 0, "the tool never started");
    QVERIFY2(tool_running, "the tool was stopped with the program");
    QVERIFY2(result->err.find("Sanitizer") == std::string::npos, result->err.c_str());
    // Two calls: the probe, and the erase the window was closed in.
    QCOMPARE(sandbox.tool_calls().size(), 2u);
  }

  // The port it probed is held open by a process of this test: the program names it in the
  // error box, after the box's own line.
  void a_port_held_open_is_named_in_the_error_box() {
    const HeldPort port("picocom");
    Sandbox sandbox;
    sandbox.set_ports(port.device() + "\tUSB Serial\n");
    sandbox.set_script({"1"});
    const std::string boxes = sandbox.dir().at("boxes.log");
    const std::string program_file = sandbox.install_program(DESKTOP_PROGRAM);
    const std::vector<EnvChange> env =
        with_preloaded_hand(sandbox.environment(), sandbox.dir(), {.log = boxes});
    const std::optional<RunResult> result =
        start_program({{program_file}, sandbox.root(), env}).wait_for(std::chrono::seconds(60));
    QVERIFY2(result.has_value(), "the program did not end after its result box");
    QVERIFY2(result->status == 0, result->err.c_str());

    const std::vector<std::string> seen = lines(read_file(boxes));
    QCOMPARE(seen.size(), 2u);
    QCOMPARE(QString::fromStdString(seen[1]),
             "critical\tVelmora Migration\tMigration failed with exit status 1.\\n\\n" +
                 QString::fromStdString(port.device()) + " is held open by picocom (process " +
                 QString::number(port.holder()) +
                 "), so esptool could not use it.\\nClose picocom, then start the migration "
                 "again.");
    QCOMPARE(sandbox.tool_calls().size(), 1u);
  }

  // A probe that took as long as one that opened a CP2102N and got no answer: the box names the
  // bridge, its product string and what to check, after its own line. The stand-in tool takes
  // that time; a /sys of the test's own shows the port as the bridge; esptool's settings are none
  // (an empty home folder).
  void a_silent_chip_behind_its_bridge_is_explained_in_the_error_box() {
    if (geteuid() != 0) QSKIP("mounts a /sys of its own: needs root, as in CI");
    Sandbox sandbox;
    sandbox.write_images();
    sandbox.dir().make_dir("dev");
    const std::string port = sandbox.dir().at("dev/ttyUSB0");
    const SilentTerminal terminal(port);
    sandbox.set_ports(port + "\tCP2102N USB to UART Bridge Controller\n");
    sandbox.set_script({"sleep 4600 2"});
    const std::string sys = sandbox.dir().make_dir("sys");
    add_fake_tty(sys, usb_serial_tty(std::filesystem::canonical(port).filename().string(), "10c4",
                                     "ea60", "Velmora Controller"));
    const std::string boxes = sandbox.dir().at("boxes.log");
    const std::string program_file = sandbox.install_program(DESKTOP_PROGRAM);
    std::vector<EnvChange> env =
        with_preloaded_hand(sandbox.environment(), sandbox.dir(), {.log = boxes});
    const std::vector<EnvChange> none = without_esptool_settings(sandbox.dir().make_dir("home"));
    env.insert(env.end(), none.begin(), none.end());
    const std::optional<RunResult> result =
        start_program({with_fake_sys(sys, {program_file}), sandbox.root(), env})
            .wait_for(std::chrono::seconds(60));
    QVERIFY2(result.has_value(), "the program did not end after its result box");
    QVERIFY2(result->status == 0, result->err.c_str());

    const std::vector<std::string> seen = lines(read_file(boxes));
    QCOMPARE(seen.size(), 2u);
    QCOMPARE(QString::fromStdString(seen[1]),
             "critical\tVelmora Migration\tMigration failed with exit status 1.\\n\\n" +
                 QString::fromStdString(port) +
                 " is a Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60, \"Velmora "
                 "Controller\") that esptool could open, but no ESP32 answered behind it.\\n" +
                 QString::fromStdString(kChipSilentSteps).replace("\n", "\\n"));
    QCOMPARE(sandbox.tool_calls().size(), 1u);
    QVERIFY(result->elapsed >= 4.6);
  }

  void without_a_display_it_says_so_and_ends_with_1_data() {
    QTest::addColumn<QString>("display");  // empty: not set
    QTest::addColumn<QString>("why");
    QTest::newRow("no DISPLAY") << ""
                                << "DISPLAY is not set";
    const QString unserved = QString::fromStdString(unserved_x_display());
    QTest::newRow("a DISPLAY that nothing serves")
        << unserved << "the X display \"" + unserved + "\" cannot be opened";
  }

  void without_a_display_it_says_so_and_ends_with_1() {
    QFETCH(QString, display);
    QFETCH(QString, why);
    Sandbox sandbox;
    const std::string program = sandbox.install_program(DESKTOP_PROGRAM);
    std::vector<EnvChange> env = sandbox.environment();
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DISPLAY"})
      env.push_back({name, std::nullopt});
    if (!display.isEmpty()) env.push_back({"DISPLAY", display.toStdString()});
    const std::optional<RunResult> result =
        start_program({{program}, sandbox.root(), env}).wait_for(std::chrono::seconds(60));
    QVERIFY2(result.has_value(), "the program did not end");
    QCOMPARE(result->status, 1);
    QCOMPARE(QString::fromStdString(result->err),
             "flash_migration_gui: no graphical display was found (" + why +
                 ").\nStart it from this computer's desktop, or run the console program "
                 "flash_migration instead.\n");
    QCOMPARE(QString::fromStdString(result->out), QString());
    QVERIFY(sandbox.tool_calls().empty());
  }

  // The display check must not be the last client to leave before Qt connects: such a server
  // would then refuse Qt (it resets) or be gone (it ends), and Qt aborts.
  void shows_its_window_on_a_server_that_resets_data() {
    QTest::addColumn<int>("then");
    QTest::newRow("a server that resets") << static_cast<int>(LastClientLeaves::kResets);
    QTest::newRow("a server that ends as it would reset")
        << static_cast<int>(LastClientLeaves::kTerminates);
  }

  void shows_its_window_on_a_server_that_resets() {
    QFETCH(int, then);
    VirtualDisplay x(static_cast<LastClientLeaves>(then));
    Sandbox sandbox;
    const std::string shown = sandbox.dir().at("shown");
    const std::string program = sandbox.install_program(DESKTOP_PROGRAM);
    // The hand notes the first paint and closes the window.
    std::vector<EnvChange> env = with_preloaded_hand(sandbox.environment(), sandbox.dir());
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) env.push_back({name, {}});
    env.push_back({"QT_QPA_PLATFORM", "xcb"});
    env.push_back({"DISPLAY", x.name()});
    env.push_back({"GUI_HAND_SHOWN_FILE", shown});
    const std::optional<RunResult> result =
        start_program({{program}, sandbox.root(), env}).wait_for(std::chrono::seconds(60));
    QVERIFY2(result.has_value(), "the program did not end");
    QVERIFY2(result->status == 0, result->err.c_str());
    QVERIFY2(std::filesystem::exists(shown), "the window was never painted");
  }

  // Answered, or refused, before any window: without a display a window would fail with status 1
  // and the no-display message, and the tool is never called.
  void arguments_open_no_window_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");  // "Usage:...": begins so
    QTest::addColumn<QString>("err");
    const QString usage = "Usage: flash_migration_gui [--help | --version]\n";
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << "flash_migration_gui " FLASH_MIGRATION_VERSION "\n"
                               << "";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << "";
    const auto refused = [](const QString& shown) {
      return "flash_migration_gui: unknown argument " + shown + " (try --help)\n";
    };
    const auto quoted = [&](const QString& arg) { return refused('"' + arg + '"'); };
    QTest::newRow("an unknown option") << QStringList{"--start"} << 2 << "" << quoted("--start");
    QTest::newRow("Qt's own options too")
        << QStringList{"-platform", "offscreen"} << 2 << "" << quoted("-platform");
    QTest::newRow("a file name") << QStringList{"firmware.bin"} << 2 << ""
                                 << quoted("firmware.bin");
    QTest::newRow("an empty one") << QStringList{""} << 2 << "" << quoted("");
    QTest::newRow("one after --version")
        << QStringList{"--version", "--force"} << 2 << "" << quoted("--force");
    // Shown raw, the argument would add a line that reads as the program's own success.
    QTest::newRow("one that holds a line feed")
        << QStringList{"-x\nERROR: Migration flash completed successfully."} << 2 << ""
        << refused("\"-x?ERROR: Migration flash completed successfully.\"");
    QTest::newRow("one that holds terminal controls")
        << QStringList{"\x1b]0;owned\x07\x1b[2J\r"} << 2 << "" << refused("\"?]0;owned??[2J?\"");
  }

  void arguments_open_no_window() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    Sandbox sandbox;
    sandbox.write_images();
    sandbox.set_ports("/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n");
    std::vector<std::string> argv = {sandbox.install_program(DESKTOP_PROGRAM)};
    for (const QString& arg : args) argv.push_back(arg.toStdString());
    std::vector<EnvChange> env = sandbox.environment();
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DISPLAY"})
      env.push_back({name, std::nullopt});
    const std::optional<RunResult> result =
        start_program({argv, sandbox.root(), env}).wait_for(std::chrono::seconds(60));
    QVERIFY2(result.has_value(), "the program did not end");
    QCOMPARE(result->status, status);
    if (out.startsWith("Usage:")) {
      QVERIFY2(QString::fromStdString(result->out).startsWith(out), result->out.c_str());
      QVERIFY2(result->out.find("Start Migration") != std::string::npos, result->out.c_str());
    } else {
      QCOMPARE(QString::fromStdString(result->out), out);
    }
    QCOMPARE(QString::fromStdString(result->err), err);
    QVERIFY(sandbox.tool_calls().empty());
  }
};

}  // namespace flash_migration::testing

QTEST_GUILESS_MAIN(flash_migration::testing::DesktopProgramTest)
#include "desktop_program_test.moc"

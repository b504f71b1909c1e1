// Closing the window in the middle of a run ends the program at once, with status 0, and leaves
// the running tool alone. Run in a child process, since the program ends its process.
#include <signal.h>
#include <sys/types.h>

#include <QTest>

#include <chrono>
#include <string>

#include "run_program.h"
#include "sandbox.h"
#include "tool_log.h"

class DesktopProgramTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void closing_mid_run_ends_the_program_and_leaves_the_tool_running() {
    test_support::Sandbox sandbox;
    sandbox.write_images();
    sandbox.set_ports("/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n");
    const std::string pidfile = sandbox.dir().at("erase.pid");
    // The probe answers; the erase then runs for far longer than the test waits.
    sandbox.set_script({"0", "pidfile " + pidfile + " sleep 120000 0"});

    std::vector<test_support::EnvChange> env = sandbox.environment();
    env.push_back({"QT_QPA_PLATFORM", "offscreen"});
    test_support::RunningProgram program = test_support::start_program(
        {{CLOSE_MID_RUN_DRIVER, sandbox.app_dir(), pidfile}, sandbox.root(), env});
    const std::optional<test_support::RunResult> result =
        program.wait_for(std::chrono::seconds(60));
    QVERIFY2(result.has_value(), "the program did not end after its window was closed");

    const pid_t tool = test_support::read_tool_pid(pidfile);
    const bool tool_running = tool > 0 && test_support::process_running(tool);
    if (tool > 0) ::kill(tool, SIGKILL);
    QVERIFY2(result->status == 0, result->err.c_str());
    QVERIFY2(tool > 0, "the tool never started");
    QVERIFY2(tool_running, "the tool was stopped with the program");
    QVERIFY2(result->err.find("Sanitizer") == std::string::npos, result->err.c_str());
    // Two calls: the probe, and the erase the window was closed in.
    QCOMPARE(sandbox.tool_calls().size(), 2u);
  }
};

QTEST_GUILESS_MAIN(DesktopProgramTest)
#include "desktop_program_test.moc"

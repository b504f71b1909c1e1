// The worker's cases that need nothing of POSIX (worker_cases.h), under Wine. The core finds the
// images next to what it takes for its executable, which each test points into a sandbox.
#include <QRegularExpression>
#include <QTest>

#include <cstdint>
#include <vector>

#include "worker_cases.h"

namespace flash_migration::testing {
namespace {

// Whether `address`, a return address, lies in the `extent` bytes of code from `function` on.
bool lies_in(std::uintptr_t address, const void* function, std::uintptr_t extent) {
  const auto start = reinterpret_cast<std::uintptr_t>(function);
  return address > start && address - start < extent;
}

}  // namespace

class WorkerTest : public WorkerCases {
  Q_OBJECT

  // The debugger engine names no function here: the program carries GCC's debug information, which
  // it does not read, not a PDB. Each call is its return address, one line each; the outermost
  // lies in the worker and the innermost in the function that threw, so the calls were taken where
  // the failure was thrown, not where the worker caught it, and end at the throw.
  void check_report_calls(const QStringList& middle, const QString& report) override {
    QVERIFY2(middle.size() >= 4, qPrintable(report));
    QCOMPARE(middle.first(), QString("Calls, from the worker down to the failure:"));
    static const QRegularExpression call_line("^  0x([0-9A-F]{16})$");
    std::vector<std::uintptr_t> addresses;
    for (const QString& call : middle.mid(1)) {
      const QRegularExpressionMatch match = call_line.match(call);
      QVERIFY2(match.hasMatch(), qPrintable(report));
      addresses.push_back(match.captured(1).toULongLong(nullptr, 16));
    }
    QVERIFY2(lies_in(addresses.front(), reinterpret_cast<const void*>(&gui::App::worker), 0x1000),
             qPrintable(report));
    QVERIFY2(
        lies_in(addresses.back(), reinterpret_cast<const void*>(&enumerator_breaks_down), 0x100),
        qPrintable(report));
  }
};

}  // namespace flash_migration::testing

QTEST_MAIN(flash_migration::testing::WorkerTest)
#include "worker_win32_test.moc"

// The worker's cases that need nothing of POSIX (worker_cases.h), under Wine. The core finds the
// images next to what it takes for its executable, which each test points into a sandbox.
#include <windows.h>

#include <QRegularExpression>
#include <QTest>

#include <cstdint>
#include <set>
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
  // it does not read, not a PDB. Each call is the module its return address lies in and the
  // address's offset there, then in parentheses that offset at the module's own image base (what
  // addr2line decodes, wherever Windows loaded the module), one line each; the outermost lies in
  // the worker and the innermost in the function that threw, so the calls were taken where the
  // failure was thrown, not where the worker caught it, and end at the throw.
  void check_report_calls(const QStringList& middle, const QString& report) override {
    QVERIFY2(middle.size() >= 4, qPrintable(report));
    QCOMPARE(middle.first(), QString("Calls, from the worker down to the failure:"));
    static const QRegularExpression call_line("^  ([^ ]+)\\+0x([0-9a-f]+) \\(0x([0-9a-f]+)\\)$");
    const auto loaded = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
    std::vector<std::uintptr_t> addresses;
    std::set<std::uintptr_t> image_bases;  // of this program, from each of its lines
    for (const QString& call : middle.mid(1)) {
      const QRegularExpressionMatch match = call_line.match(call);
      QVERIFY2(match.hasMatch(), qPrintable(report));
      const std::uintptr_t offset = match.captured(2).toULongLong(nullptr, 16);
      if (match.captured(1) == "worker_win32_test.exe") {
        addresses.push_back(loaded + offset);
        image_bases.insert(match.captured(3).toULongLong(nullptr, 16) - offset);
      }
    }
    QVERIFY2(addresses.size() >= 2, qPrintable(report));
    QVERIFY2(lies_in(addresses.front(), reinterpret_cast<const void*>(&gui::App::worker), 0x1000),
             qPrintable(report));
    QVERIFY2(
        lies_in(addresses.back(), reinterpret_cast<const void*>(&enumerator_breaks_down), 0x100),
        qPrintable(report));
    // One image base for every line of the program, aligned as the linker aligns one.
    QCOMPARE(image_bases.size(), std::size_t{1});
    QCOMPARE(*image_bases.begin() % 0x10000, std::uintptr_t{0});
  }
};

}  // namespace flash_migration::testing

QTEST_MAIN(flash_migration::testing::WorkerTest)
#include "worker_win32_test.moc"

// Desktop program benchmark helper (not a test): run by gui_bench.sh, on the offscreen platform.
//
//   gui_bench shown <start>       prints the ms from <start> (CLOCK_REALTIME in ns, taken by the
//                                 caller just before starting us) to the window's first paint
//   gui_bench drain <n>...        for each n: a fresh window, n log records in its queue, and the
//                                 time of the one drain that takes them (and of the paint after)
//   gui_bench lateness <app dir>  a whole run from the button, against whatever tool and ports the
//                                 environment provides; the worst lateness of a 10 ms UI timer
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "flash_migration_gui.h"
#include "gui_test.h"
#include "platform_stand_in.h"
#include "wall_clock.h"

using flash_migration::gui::App;
using flash_migration::gui::UiMessage;

namespace {

int shown(QApplication& app, long long start_ns) {
  App window;
  const flash_migration::testing::FirstPaint paint([&](QWidget*) {
    // After the paint itself has run.
    QTimer::singleShot(0, [&] {
      std::printf("%.1f\n",
                  static_cast<double>(flash_migration::testing::realtime_ns() - start_ns) / 1e6);
      app.quit();
    });
  });
  window.show();
  return app.exec();
}

// Lines the length of the run's longer ones.
QString record_text(int i) {
  return QStringLiteral("Flashing firmware @ 0x10000 with baud 921600 ... (record %1)").arg(i);
}

int drain(QApplication& app, int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const int n = std::atoi(argv[i]);
    App window;
    window.show();
    QApplication::processEvents();
    for (int k = 0; k < n; ++k) window.q->put({UiMessage::Type::log, record_text(k)});
    QElapsedTimer timer;
    timer.start();
    window.pump();
    const double drain_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    window.txt->viewport()->repaint();
    const double paint_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const bool complete = window.txt->document()->blockCount() == 11 + n;
    std::printf("%d %.2f %.2f %s\n", n, drain_ms, paint_ms, complete ? "ok" : "INCOMPLETE");
  }
  (void)app;
  return 0;
}

int lateness(QApplication& app, const std::string& app_dir) {
  const flash_migration::testing::PlatformStandIn platform;
  platform.place_program(app_dir, "flash_migration_gui");
  App window;
  window.show();

  constexpr qint64 kPeriodNs = 10'000'000;
  QElapsedTimer clock;
  qint64 last = -1;
  qint64 worst = 0;
  long ticks = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last >= 0) worst = std::max(worst, now - last - kPeriodNs);
    last = now;
    ++ticks;
  });

  // The tests' hand answers the confirmation with Yes and the result box with OK; the clock runs
  // from the one to the other.
  flash_migration::testing::Hand hand(
      QMessageBox::NoButton, [&](const flash_migration::testing::SeenBox& box) {
        if (box.title == QLatin1String("Confirm Migration")) {
          clock.start();
          tick.start(10);
          return;
        }
        tick.stop();
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        std::printf("%.2f %ld %.2f %s\n", seconds, ticks, static_cast<double>(worst) / 1e6,
                    box.icon == QMessageBox::Information ? "succeeded" : "failed");
        QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
      });
  QTimer::singleShot(0, window.btn, &QPushButton::click);
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "shown" && argc == 3) return shown(app, std::atoll(argv[2]));
  if (mode == "drain" && argc > 2) return drain(app, argc, argv);
  if (mode == "lateness" && argc == 3) return lateness(app, argv[2]);
  std::fprintf(stderr, "usage: gui_bench shown <start ns> | drain <n>... | lateness <app dir>\n");
  return 64;
}

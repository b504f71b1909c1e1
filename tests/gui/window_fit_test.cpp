// The window's sizes on screens it fits and screens it does not, as fit_window() works them out;
// app_small_screen_test.cpp shows the real window on a small screen.
#include <QTest>

#include <optional>

#include "window_fit.h"

using flash_migration::gui::fit_window;
using flash_migration::gui::WindowFit;
using Position = std::optional<QPoint>;

// Qt Test hands the table's values on by meta-type, so both column types are declared here; the
// alias gives the optional one name for the macro, addColumn and QFETCH.
Q_DECLARE_METATYPE(QMargins)
Q_DECLARE_METATYPE(Position)

namespace flash_migration::testing {

class WindowFitTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row pairs a screen area and frame with the expected result; an empty position means that
  // the wanted size fits with its frame.
  void fit_data() {
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<Position>("position");
    // These two must stay equal to the sizes that fit() passes on, since the rows are worked out
    // from them.
    const QSize wanted(900, 580);
    const QSize least(760, 460);
    // A Windows frame at 100 %: 8 pixels of border, 31 of title bar and top border.
    const QMargins frame(8, 31, 8, 8);
    QTest::newRow("full HD with a task bar")
        << QRect(0, 0, 1920, 1032) << frame << wanted << least << Position();
    // The tightest fit: 900 + 8 + 8 = 916 and 580 + 31 + 8 = 619.
    QTest::newRow("exactly the wanted size with its frame")
        << QRect(0, 0, 916, 619) << frame << wanted << least << Position();
    // The frame comes off the area: 853 - 5 - 5 = 843 and 501 - 21 - 5 = 475, still above the
    // minimum.
    QTest::newRow("1280x800 at 150 %, task bar of 32")
        << QRect(0, 0, 853, 501) << QMargins(5, 21, 5, 5) << QSize(843, 475) << least
        << Position(QPoint(0, 0));
    // 618 - 39 = 579: a single missing pixel also brings a position, the area's corner.
    QTest::newRow("one pixel too short")
        << QRect(0, 0, 1920, 618) << frame << QSize(900, 579) << least << Position(QPoint(0, 0));
    // The two dimensions shrink independently: 536 - 39 = 497, while the width stays 900.
    QTest::newRow("only the height too small")
        << QRect(0, 0, 1024, 536) << frame << QSize(900, 497) << least << Position(QPoint(0, 0));
    QTest::newRow("only the width too small")
        << QRect(0, 0, 800, 1000) << frame << QSize(784, 580) << least << Position(QPoint(0, 0));
    // 640 - 8 = 632 and 360 - 24 = 336 are below 760x460, so the minimum drops to the size itself.
    QTest::newRow("the minimum does not fit either")
        << QRect(0, 0, 640, 360) << QMargins(4, 20, 4, 4) << QSize(632, 336) << QSize(632, 336)
        << Position(QPoint(0, 0));
    // The position follows the area's own corner, not the origin of the first screen.
    QTest::newRow("a second screen, task bar on top")
        << QRect(1280, 40, 853, 493) << QMargins() << QSize(853, 493) << least
        << Position(QPoint(1280, 40));
    QTest::newRow("no frame known (X11 before the window shows)")
        << QRect(0, 0, 853, 533) << QMargins() << QSize(853, 533) << least
        << Position(QPoint(0, 0));
    // Less the frame, the area would be negative (-16 by -39); size and minimum stop at 1x1.
    QTest::newRow("no room at all")
        << QRect(0, 0, 0, 0) << frame << QSize(1, 1) << QSize(1, 1) << Position(QPoint(0, 0));
  }

  void fit() {
    QFETCH(QRect, area);
    QFETCH(QMargins, frame);
    QFETCH(QSize, size);
    QFETCH(QSize, minimum);
    QFETCH(Position, position);
    const WindowFit fit = fit_window(QSize(900, 580), QSize(760, 460), area, frame);
    QCOMPARE(fit.size, size);
    QCOMPARE(fit.minimum, minimum);
    QCOMPARE(fit.position, position);
  }
};

}  // namespace flash_migration::testing

QTEST_APPLESS_MAIN(flash_migration::testing::WindowFitTest)
#include "window_fit_test.moc"

// The window on a screen that its sizes do not fit: a 1280x800 screen at 150 % scaling, 853x533
// of Qt's pixels (set up by the test's CMake lines: Qt's offscreen screen with QT_SCALE_FACTOR on
// Linux, a Wine prefix at 144 dots per inch on Windows). The window with its frame takes the
// screen's available area, and everything in it is on the screen: the end of the log, the
// button. With FM_PICTURES set, the window and the whole screen are kept as pictures.
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "flash_migration_gui.h"

using flash_migration::gui::App;

namespace flash_migration::testing {
namespace {

QRect on_screen(const QWidget* widget) {
  return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

}  // namespace

class AppSmallScreenTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void window_takes_the_area_of_a_screen_it_does_not_fit() {
    App app;
    const QRect area = app.screen()->availableGeometry();
    // What this test is for: a screen too small for the window's initial size.
    QVERIFY2(
        area.height() < 580 || area.width() < 900,
        qPrintable(QString("the screen's area is %1x%2").arg(area.width()).arg(area.height())));
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));

    QTRY_COMPARE(app.frameGeometry(), area);
    const QMargins frame = app.windowHandle()->frameMargins();
    QCOMPARE(app.size(), area.size().shrunkBy(frame));
    // The minimum as it was where it fits, the area where it does not.
    QCOMPARE(app.minimumSize(), QSize(760, 460).boundedTo(area.size().shrunkBy(frame)));
    for (const QWidget* part :
         {static_cast<const QWidget*>(app.txt), static_cast<const QWidget*>(app.btn),
          static_cast<const QWidget*>(app.status)}) {
      QVERIFY2(area.contains(on_screen(part)), part->metaObject()->className());
    }
    // The log view keeps its 12 pixels of padding above the window's bottom edge.
    QCOMPARE(app.height() - (app.txt->mapTo(&app, QPoint(0, 0)).y() + app.txt->height()), 12);

    const QString pictures = qEnvironmentVariable("FM_PICTURES");
    if (!pictures.isEmpty()) {
      QDir().mkpath(pictures);
      QVERIFY(app.grab().save(pictures + "/window.png"));
      QVERIFY(app.screen()->grabWindow(0).save(pictures + "/screen.png"));
    }
  }
};

}  // namespace flash_migration::testing

QTEST_MAIN(flash_migration::testing::AppSmallScreenTest)
#include "app_small_screen_test.moc"

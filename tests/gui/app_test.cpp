// The window as built and its drain of the queue, with records put straight into `q`.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTextCursor>
#include <QToolBar>

#include <thread>
#include <vector>

#include "flash_migration_gui.h"
#include "gui_test.h"

using flash_migration::gui::App;
using flash_migration::gui::UiMessage;
using Records = std::vector<UiMessage>;

// QTest's data columns find their types through Qt's meta-type system, so both list types are
// declared here. The macro has to stand at global scope and before the first addColumn or QFETCH
// that uses the type.
Q_DECLARE_METATYPE(Records)
Q_DECLARE_METATYPE(QList<flash_migration::testing::SeenBox>)

namespace flash_migration::testing {
namespace {

// The label's text as built. It is also the expected status of each pump row that puts neither a
// status nor a final record, since nothing then replaces it.
constexpr auto kReady =
    "Plug the controller in by USB, then click Start Migration. This rewrites the device for "
    "Dravon.";
// Put last, so that seeing it in the view means the drain got past every record before it.
constexpr auto kEndMark = "<end of records>";

UiMessage log(const QString& text) { return {UiMessage::Type::log, text}; }
UiMessage status(const QString& text) { return {UiMessage::Type::status, text}; }
UiMessage done() { return {UiMessage::Type::done, {}}; }
UiMessage error(const QString& text) { return {UiMessage::Type::error, text}; }
// 42 has to stay outside the enumerators of UiMessage::Type, or the row that expects this record
// to be dropped would test a real type instead.
UiMessage unknown(const QString& text) { return {static_cast<UiMessage::Type>(42), text}; }

// The box a done record has to open. Icon, title and text are what a SeenBox is built from here,
// so a change to one of them in the program has to be made here as well.
SeenBox success_box() {
  return {QMessageBox::Information, "Velmora Migration", "Migration flash completed successfully."};
}
SeenBox error_box(const QString& text) {
  return {QMessageBox::Critical, "Velmora Migration", text};
}

// A widget's own geometry() is relative to its parent. Mapping its top left corner to the window
// puts widgets with different parents into one coordinate system, so that their edges can be
// compared.
QRect geometry_in(const QWidget* widget, const QWidget* window) {
  return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

}  // namespace

class AppTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void window_as_built() {
    App app;
    QCOMPARE(app.windowTitle(), QString("Velmora Legacy to Dravon Migration Tool"));
    QCOMPARE(app.size(), QSize(900, 580));
    QCOMPARE(app.minimumSize(), QSize(760, 460));
    QCOMPARE(app.status->text(), QString(kReady));
    QCOMPARE(app.btn->text(), QString("Start Migration"));
    QVERIFY(app.btn->isEnabled());
    QCOMPARE(app.txt->toPlainText(), introduction());
    QVERIFY(app.txt->isReadOnly());
    QCOMPARE(app.txt->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(app.txt->wordWrapMode(), QTextOption::WordWrap);
    QCOMPARE(app.txt->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(app.txt->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Nothing else: no menu, tool bar or status bar, one button, one label.
    QCOMPARE(app.menuWidget(), nullptr);
    QCOMPARE(app.findChild<QStatusBar*>(), nullptr);
    QCOMPARE(app.findChild<QToolBar*>(), nullptr);
    QCOMPARE(app.findChildren<QAbstractButton*>().size(), 1);
    QCOMPARE(app.findChildren<QLabel*>().size(), 1);
    QCOMPARE(app.findChildren<QPlainTextEdit*>().size(), 1);
  }

  // The title bar's icon is the drawn one at each size it was rendered at: the blue tile with
  // transparent corners around the dark chip.
  void window_shows_the_program_icon() {
    App app;
    const QIcon icon = app.windowIcon();
    QVERIFY(!icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (int n : {16, 24, 32, 48, 64, 128, 256}) {
      QVERIFY2(sizes.contains(QSize(n, n)), qPrintable(QString("no %1-pixel icon").arg(n)));
      const QImage picture = icon.pixmap(QSize(n, n)).toImage();
      QCOMPARE(picture.size(), QSize(n, n));
      QCOMPARE(qAlpha(picture.pixel(0, 0)), 0);
      const QColor tile = picture.pixelColor(n / 2, n * 3 / 64);
      QVERIFY2(tile.blue() > 150 && tile.red() < 60, qPrintable(tile.name()));
      const QColor chip = picture.pixelColor(n * 5 / 16, n * 3 / 8);
      QVERIFY2(chip.lightness() < 70, qPrintable(chip.name()));
    }
    QCOMPARE(sizes.size(), 7);
  }

  void layout_gives_the_extra_room_to_the_label_and_the_log() {
    App app;
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    // Smaller than the minimum on purpose: the window has to stop at 760 by 460, which then serves
    // as the base for the differences below.
    app.resize(200, 100);
    QTRY_COMPARE(app.size(), QSize(760, 460));

    const QRect small_log = geometry_in(app.txt, &app);
    const QRect small_status = geometry_in(app.status, &app);
    const QRect small_button = geometry_in(app.btn, &app);
    app.resize(1160, 800);
    QTRY_COMPARE(app.size(), QSize(1160, 800));
    const QRect log = geometry_in(app.txt, &app);
    const QRect status = geometry_in(app.status, &app);
    const QRect button = geometry_in(app.btn, &app);

    // The window grows from 760 to 1160 and from 460 to 800, so 400 by 340 pixels are to be shared
    // out. The log has to take all of both; the label takes the width beside a button of fixed
    // size, and no height.
    QCOMPARE(log.width() - small_log.width(), 400);
    QCOMPARE(log.height() - small_log.height(), 340);
    QCOMPARE(status.width() - small_status.width(), 400);
    QCOMPARE(status.height(), small_status.height());
    QCOMPARE(button.size(), small_button.size());
    // 12 pixels of padding around both frames.
    QCOMPARE(log.left(), 12);
    // QRect::right() is left + width - 1, the last column inside the rectangle. The window's last
    // column is likewise width - 1, so the difference is the exact gap; bottom() works the same
    // way.
    QCOMPARE(app.width() - 1 - log.right(), 12);
    QCOMPARE(app.height() - 1 - log.bottom(), 12);
    QCOMPARE(status.left(), 12);
    QCOMPARE(app.width() - 1 - button.right(), 12);
    QVERIFY(button.top() >= 12);
    QVERIFY(status.right() < button.left());
    // 24 is the padding twice: 12 below the upper frame's content and 12 above the log. The taller
    // of button and label decides where the upper content ends.
    QVERIFY(log.top() >= std::max(button.bottom(), status.bottom()) + 24);
  }

  void keys_typed_into_the_log_change_nothing() {
    App app;
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    app.txt->setFocus();
    // In an editable view Return and Backspace would cancel out, but the typed word would stay.
    // Selecting all and cutting then covers the shortcuts that could empty the log, and the paste
    // those that could add to it.
    QTest::keyClicks(app.txt, "typed");
    QTest::keyClick(app.txt, Qt::Key_Return);
    QTest::keyClick(app.txt, Qt::Key_Backspace);
    QTest::keyClick(app.txt, Qt::Key_Delete);
    QTest::keyClick(app.txt, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(app.txt, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(app.txt, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(app.txt->toPlainText(), introduction());
  }

  // One row per case for pump(). The column "appended" is the text expected between the
  // introduction and the end mark. Each log record adds its text and one line feed, so log("a")
  // gives "a\n" and a text that already ends in a line feed gives two.
  void pump_data() {
    QTest::addColumn<Records>("records");
    QTest::addColumn<QString>("appended");
    QTest::addColumn<QString>("status_after");
    QTest::addColumn<bool>("button_after");  // the button starts disabled, as during a run
    QTest::addColumn<QList<SeenBox>>("boxes");

    const QString failed = "Migration failed.";
    const QString completed = "Migration completed.";
    QTest::newRow("one line") << Records{log("one line")} << "one line\n"
                              << kReady << false << QList<SeenBox>{};
    QTest::newRow("empty text gives an empty line") << Records{log("")} << "\n"
                                                    << kReady << false << QList<SeenBox>{};
    QTest::newRow("text ending in a line feed gives its line and an empty one")
        << Records{log("Starting migration flash...\n")} << "Starting migration flash...\n\n"
        << kReady << false << QList<SeenBox>{};
    QTest::newRow("text with line feeds spans several lines")
        << Records{log("\nERROR: first\nsecond\n")} << "\nERROR: first\nsecond\n\n"
        << kReady << false << QList<SeenBox>{};
    QTest::newRow("consecutive lines keep their order")
        << Records{log("a"), log("b"), log(""), log("c")} << "a\nb\n\nc\n"
        << kReady << false << QList<SeenBox>{};
    QTest::newRow("status replaces the label")
        << Records{log("a"), status("Migrating. Do not unplug USB."), log("b")} << "a\nb\n"
        << "Migrating. Do not unplug USB." << false << QList<SeenBox>{};
    QTest::newRow("later status wins") << Records{status("first"), status("second")} << ""
                                       << "second" << false << QList<SeenBox>{};
    QTest::newRow("unknown type is dropped and the drain goes on")
        << Records{log("before"), unknown("dropped"), log("after"), status("reached")}
        << "before\nafter\n"
        << "reached" << false << QList<SeenBox>{};
    QTest::newRow("done") << Records{status("Migrating."), log("last line"), done()}
                          << "last line\n"
                          << completed << true << QList<SeenBox>{success_box()};
    // The tags, the blank line and the angle brackets have to reach the box exactly as put, so the
    // expected box is built from the same string.
    QTest::newRow("error shows its text unchanged")
        << Records{log("x"), error("Line one <b>not bold</b>\n\nstd::vector<int>: at")} << "x\n"
        << failed << true
        << QList<SeenBox>{error_box("Line one <b>not bold</b>\n\nstd::vector<int>: at")};
    // An error record does not stop the drain: the later status replaces "Migration failed.",
    // while the button stays enabled because no later record disables it.
    QTest::newRow("records after the final one still act")
        << Records{error("e"), log("next"), status("again")} << "next\n"
        << "again" << true << QList<SeenBox>{error_box("e")};
    // The label ends at the failure text because the second final record sets it after the first
    // has set "Migration completed."
    QTest::newRow("two final records give two boxes in order")
        << Records{done(), error("second")} << "" << failed << true
        << QList<SeenBox>{success_box(), error_box("second")};
  }

  void pump() {
    QFETCH(Records, records);
    QFETCH(QString, appended);
    QFETCH(QString, status_after);
    QFETCH(bool, button_after);
    QFETCH(QList<SeenBox>, boxes);

    App app;
    app.show();
    // Disabled by hand, so that an enabled button at the end can only come from a final record.
    app.btn->setEnabled(false);
    // Has to be in place before the event loop runs: a box holds the drain up until it is
    // answered, and the end mark would never appear.
    Hand answerer(QMessageBox::Ok);
    // No events are handled during this loop, so all the records are waiting in the queue when the
    // first drain starts.
    for (const UiMessage& record : records) app.q->put(record);
    app.q->put(log(kEndMark));

    QTRY_VERIFY_WITH_TIMEOUT(app.txt->toPlainText().endsWith(QString(kEndMark) + "\n"), 10000);
    QCOMPARE(app.txt->toPlainText(), introduction() + appended + kEndMark + "\n");
    QCOMPARE(app.status->text(), status_after);
    QCOMPARE(app.btn->isEnabled(), button_after);
    QCOMPARE(answerer.seen(), boxes);
    // The end mark was put last, so once it is in view the queue has to be empty.
    QVERIFY(!app.q->try_take().has_value());
  }

  void records_put_before_the_first_drain_appear_at_it_in_order() {
    // Started before the App, so the measured time is never shorter than the time since its
    // construction, and a slow machine can only lengthen it.
    QElapsedTimer since_construction;
    since_construction.start();
    App app;
    app.q->put(log("first"));
    app.q->put(status("early"));
    app.q->put(log("second"));
    QTRY_COMPARE(app.txt->toPlainText(), introduction() + "first\nsecond\n");
    // No retry is needed: this status was put before "second", which is already in view.
    QCOMPARE(app.status->text(), QString("early"));
    // The first drain is 100 ms after construction; a coarse timer may fire up to 5 % early.
    QVERIFY2(since_construction.elapsed() >= 95,
             qPrintable(QString::number(since_construction.elapsed())));
  }

  void an_open_box_holds_later_records_back() {
    App app;
    app.show();
    app.btn->setEnabled(false);
    QString view_while_open;
    QString status_while_open;
    bool button_while_open = false;
    // The hand runs this callback while the box is open and answers afterwards. What the window
    // shows is copied here and checked after the box is gone.
    Hand answerer(QMessageBox::Ok, [&](const SeenBox&) {
      // Records that arrive while the box is open wait as well.
      app.q->put(log("put while open"));
      QTest::qWait(300);  // more than two drain periods: a drain would have shown the line
      view_while_open = app.txt->toPlainText();
      status_while_open = app.status->text();
      button_while_open = app.btn->isEnabled();
    });
    app.q->put(log("before"));
    app.q->put(done());
    app.q->put(log("after"));
    app.q->put(status("status after"));

    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen().size(), 1, 10000);
    QTRY_COMPARE(app.status->text(), QString("status after"));
    QCOMPARE(view_while_open, introduction() + "before\n");
    // The label and the button already have their final state while the box is open, so the drain
    // has to set both before showing it.
    QCOMPARE(status_while_open, QString("Migration completed."));
    QVERIFY(button_while_open);
    // Retried, because "put while open" entered the queue behind "status after" and may still be
    // on its way when the label changes. It comes last for the same reason.
    QTRY_COMPARE(app.txt->toPlainText(), introduction() + "before\nafter\nput while open\n");
  }

  void lines_from_another_thread_arrive_whole_and_in_order() {
    App app;
    constexpr int kLines = 5000;
    QString expected = introduction();
    for (int i = 0; i < kLines; ++i) expected += QString("line %1\n").arg(i);
    // The writer holds its own copy of the queue pointer and touches no widget; the GUI thread
    // alone changes the view, while it waits below.
    std::thread writer([q = app.q] {
      for (int i = 0; i < kLines; ++i) q->put(log(QString("line %1").arg(i)));
    });
    // Waiting on the length avoids comparing the whole text at every try. The lines add 70 + 720 +
    // 8100 + 40000 = 48890 characters to the introduction, for numbers of one to four digits.
    QTRY_COMPARE_WITH_TIMEOUT(app.txt->toPlainText().size(), expected.size(), 30000);
    writer.join();
    QCOMPARE(app.txt->toPlainText(), expected);
  }

  void the_end_of_the_log_stays_in_view() {
    App app;
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    const QString long_line = QString("word ").repeated(60);  // wraps over several view lines
    for (int i = 0; i < 200; ++i) app.q->put(log(QString("%1 %2").arg(i).arg(long_line)));
    app.q->put(log("the very last line"));
    QTRY_VERIFY(app.txt->toPlainText().endsWith("the very last line\n"));
    // The scroll bar is hidden but still keeps the position. A value above 0 shows that the text
    // has outgrown the view, without which the checks below would prove nothing.
    QVERIFY(app.txt->verticalScrollBar()->value() > 0);

    QTextCursor end(app.txt->document());
    end.movePosition(QTextCursor::End);
    QTextCursor last_line = end;
    // Each record ends in a line feed, so the document ends with an empty block. The block before
    // it holds the last line that has text.
    last_line.movePosition(QTextCursor::PreviousBlock);
    const QRect viewport = app.txt->viewport()->rect();
    // cursorRect() is in viewport coordinates, so lying inside the viewport's rectangle means
    // being visible.
    QVERIFY(viewport.contains(app.txt->cursorRect(end)));
    QVERIFY(viewport.contains(app.txt->cursorRect(last_line)));

    // One record that wraps over several view lines: following it takes more than a scroll by a
    // single line.
    app.q->put(log(long_line + "tail"));
    QTRY_VERIFY(app.txt->toPlainText().endsWith("tail\n"));
    end.movePosition(QTextCursor::End);
    QVERIFY(viewport.contains(app.txt->cursorRect(end)));
  }
};

}  // namespace flash_migration::testing

// Creates a QApplication before the tests run, which widgets cannot do without.
QTEST_MAIN(flash_migration::testing::AppTest)
#include "app_test.moc"

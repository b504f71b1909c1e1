#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSizePolicy>
#include <QStringList>
#include <QTextCursor>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <string_view>

#include "flash_migration.h"
#include "flash_migration_gui.h"
#include "message_box.h"
#include "window_fit.h"
#include "window_icon.h"

namespace flash_migration::gui {
namespace {

constexpr int kFirstDrainMs = 100;
constexpr int kDrainPeriodMs = 120;
constexpr int kPadding = 12;

const char* const READY_TEXT =
    "Plug the controller in by USB, then click Start Migration. This rewrites the device for "
    "Dravon.";
const char* const BUTTON_CAPTION = "Start Migration";
const char* const SUCCESS_STATUS = "Migration completed.";
const char* const FAILURE_STATUS = "Migration failed.";

// The introduction below the title line and its empty line; log() adds the last line feed.
const char* const INTRODUCTION =
    "This tool is only for converting legacy Velmora controllers to Dravon.\n"
    "It flashes bootloader, partitions, boot_app0, and firmware over USB.\n\n"
    "Steps:\n"
    "1. Connect the controller with a USB data cable.\n"
    "2. Click Start Migration.\n"
    "3. Wait for the success message.\n"
    "4. Power-cycle the controller.";

QString text_of(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QWidget* padded_frame(QWidget* parent, QBoxLayout* layout) {
  auto* frame = new QWidget(parent);
  layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  frame->setLayout(layout);
  return frame;
}

}  // namespace

App::App() {
  setWindowTitle(text_of(PRODUCT_NAME));
  setWindowIcon(window_icon());
  resize(900, 580);
  setMinimumSize(760, 460);

  q = std::make_shared<UiQueue>();

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  setCentralWidget(central);

  auto* top_row = new QHBoxLayout;
  QWidget* top = padded_frame(central, top_row);
  top->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  column->addWidget(top, 0);

  status = new QLabel(READY_TEXT, top);
  // The label gives up width rather than pushing the window past its minimum size; what does not
  // fit is cut off at the right, like any single-line label.
  status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  top_row->addWidget(status, 1);

  btn = new QPushButton(BUTTON_CAPTION, top);
  top_row->addWidget(btn, 0, Qt::AlignRight);
  connect(btn, &QPushButton::clicked, this, &App::start);

  auto* body_column = new QVBoxLayout;
  QWidget* body = padded_frame(central, body_column);
  column->addWidget(body, 1);

  txt = new QPlainTextEdit(body);
  txt->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  txt->setWordWrapMode(QTextOption::WordWrap);
  txt->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  txt->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_column->addWidget(txt);

  txt->setReadOnly(true);
  log(text_of(PRODUCT_NAME) + QStringLiteral("\n\n") + QString::fromUtf8(INTRODUCTION));

  // On a small screen (or a large scaling) the sizes above can be larger than the screen.
  fit_to_screen(*this);

  QTimer::singleShot(kFirstDrainMs, this, &App::pump);
}

void App::log(const QString& text) {
  // Read-only in Qt only keeps the user from editing; a cursor of our own still inserts, so the
  // view never has to be made editable, not even for a moment.
  QTextCursor end(txt->document());
  end.movePosition(QTextCursor::End);
  end.insertText(text + QLatin1Char('\n'));
  QScrollBar* bar = txt->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void App::pump() {
  // Consecutive log texts go in together, joined by the line feed log() would have put after
  // each: one edit and one scroll for the lot shows the same lines as one call per record, and
  // each batch goes in before the next record acts.
  QStringList pending;
  auto log_pending = [&] {
    if (pending.isEmpty()) return;
    log(pending.join(QLatin1Char('\n')));
    pending.clear();
  };
  while (std::optional<UiMessage> message = q->try_take()) {
    if (message->type == UiMessage::Type::log) {
      pending.append(message->text);
      continue;
    }
    log_pending();
    switch (message->type) {
      case UiMessage::Type::status:
        status->setText(message->text);
        break;
      case UiMessage::Type::done:
        btn->setEnabled(true);
        status->setText(SUCCESS_STATUS);
        // Modal: further records wait in the queue until the box is closed, as no drain is
        // scheduled before this one ends.
        show_modal_box(this, QMessageBox::Information, RESULT_BOX_TITLE, text_of(SUCCESS_TEXT));
        break;
      case UiMessage::Type::error:
        btn->setEnabled(true);
        status->setText(FAILURE_STATUS);
        show_modal_box(this, QMessageBox::Critical, RESULT_BOX_TITLE, message->text);
        break;
      default:
        break;  // a record of no known type is dropped
    }
  }
  log_pending();
  QTimer::singleShot(kDrainPeriodMs, this, &App::pump);
}

}  // namespace flash_migration::gui

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSizePolicy>
#include <QTextCursor>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "flash_migration_gui.h"
#include "message_box.h"

namespace flash_migration::gui {
namespace {

constexpr int kFirstDrainMs = 100;
constexpr int kDrainPeriodMs = 120;
constexpr int kPadding = 12;

const char* const WINDOW_TITLE = "Velmora Legacy to Dravon Migration Tool";
const char* const READY_TEXT =
    "Plug the controller in by USB, then click Start Migration. This rewrites the device for "
    "Dravon.";
const char* const BUTTON_CAPTION = "Start Migration";
const char* const SUCCESS_STATUS = "Migration completed.";
const char* const SUCCESS_BOX_TEXT = "Migration flash completed successfully.";
const char* const FAILURE_STATUS = "Migration failed.";

const char* const INTRODUCTION[] = {
    "Velmora Legacy to Dravon Migration Tool\n\n",
    "This tool is only for converting legacy Velmora controllers to Dravon.\n",
    "It flashes bootloader, partitions, boot_app0, and firmware over USB.\n\n",
    "Steps:\n",
    "1. Connect the controller with a USB data cable.\n",
    "2. Click Start Migration.\n",
    "3. Wait for the success message.\n",
    "4. Power-cycle the controller.\n",
};

QWidget* padded_frame(QWidget* parent, QBoxLayout* layout) {
  auto* frame = new QWidget(parent);
  layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  frame->setLayout(layout);
  return frame;
}

}  // namespace

App::App() {
  setWindowTitle(WINDOW_TITLE);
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

  QTextCursor end(txt->document());
  for (const char* piece : INTRODUCTION) {
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromUtf8(piece));
  }
  txt->setReadOnly(true);

  QTimer::singleShot(kFirstDrainMs, this, &App::pump);
}

void App::log(const QString& text) { append_to_view(text + QLatin1Char('\n')); }

void App::append_to_view(const QString& lines) {
  if (lines.isEmpty()) return;
  // Read-only in Qt only keeps the user from editing; a cursor of our own still inserts, so the
  // view never has to be made editable, not even for a moment.
  QTextCursor end(txt->document());
  end.movePosition(QTextCursor::End);
  end.insertText(lines);
  QScrollBar* bar = txt->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void App::pump() {
  // Consecutive log texts are inserted together: one edit and one scroll for the lot shows the
  // same lines as one edit per record, and each batch goes in before the next record acts.
  QString pending;
  while (std::optional<UiMessage> message = q->try_take()) {
    if (message->type == UiMessage::Type::log) {
      pending += message->text;
      pending += QLatin1Char('\n');
      continue;
    }
    append_to_view(pending);
    pending.clear();
    switch (message->type) {
      case UiMessage::Type::status:
        status->setText(message->text);
        break;
      case UiMessage::Type::done:
        btn->setEnabled(true);
        status->setText(SUCCESS_STATUS);
        // Modal: further records wait in the queue until the box is closed, as no drain is
        // scheduled before this one ends.
        show_modal_box(this, QMessageBox::Information, RESULT_BOX_TITLE, SUCCESS_BOX_TEXT);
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
  append_to_view(pending);
  QTimer::singleShot(kDrainPeriodMs, this, &App::pump);
}

}  // namespace flash_migration::gui

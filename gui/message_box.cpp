#include "message_box.h"

namespace flash_migration::gui {

QMessageBox::StandardButton show_modal_box(QWidget* parent, QMessageBox::Icon icon,
                                           const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, title, text, buttons, parent);
  // Qt would take a text that looks like markup for rich text; a failure report naming
  // std::vector<int> must show as written.
  box.setTextFormat(Qt::PlainText);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace flash_migration::gui

// The program's modal boxes: each shows its text as plain text, exactly as given, and returns
// only when the user has closed it, with the button that closed it.
//
// Thread-safety: UI thread only.
#ifndef FLASH_MIGRATION_GUI_MESSAGE_BOX_H_
#define FLASH_MIGRATION_GUI_MESSAGE_BOX_H_

#include <QMessageBox>
#include <QString>

#include "box_title.h"

namespace flash_migration::gui {

QMessageBox::StandardButton show_modal_box(QWidget* parent, QMessageBox::Icon icon,
                                           const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

}  // namespace flash_migration::gui

#endif  // FLASH_MIGRATION_GUI_MESSAGE_BOX_H_

// The program's icon for its windows' title bars, on every platform: the sizes rendered from
// gui/icon/flash_migration_gui.svg at build time, compiled into the program as Qt resources, so
// the window shows it also where no icon theme or .ico is there to find.
//
// Thread-safety: UI thread only, as every QIcon.
#ifndef FLASH_MIGRATION_GUI_ICON_WINDOW_ICON_H_
#define FLASH_MIGRATION_GUI_ICON_WINDOW_ICON_H_

#include <QIcon>

namespace flash_migration::gui {

// The icon with one pixmap per rendered size (16 to 256 pixels); never null in a built program.
QIcon window_icon();

}  // namespace flash_migration::gui

#endif  // FLASH_MIGRATION_GUI_ICON_WINDOW_ICON_H_

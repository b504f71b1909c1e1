// The title of the desktop program's boxes that tell how things ended. Its package's launcher,
// which carries no Qt, shows its own refusals under the same title, so this header names nothing
// of Qt.
#ifndef FLASH_MIGRATION_GUI_BOX_TITLE_H_
#define FLASH_MIGRATION_GUI_BOX_TITLE_H_

namespace flash_migration::gui {

inline constexpr const char* RESULT_BOX_TITLE = "Velmora Migration";

}  // namespace flash_migration::gui

#endif  // FLASH_MIGRATION_GUI_BOX_TITLE_H_

// The title of the desktop program's boxes that tell how things ended, and the opening of the box
// in which its package's launcher says why it cannot start. The launcher carries no Qt and shows
// its refusals under the same title, so this header names nothing of Qt.
#ifndef FLASH_MIGRATION_GUI_BOX_TITLE_H_
#define FLASH_MIGRATION_GUI_BOX_TITLE_H_

namespace flash_migration::gui {

inline constexpr const char* RESULT_BOX_TITLE = "Velmora Migration";
// Followed by the reason, ".", a blank line and what to do.
inline constexpr const char* PACKAGE_REFUSAL_OPENING =
    "Velmora to Dravon Migration (flash_migration_gui) cannot start here: ";

}  // namespace flash_migration::gui

#endif  // FLASH_MIGRATION_GUI_BOX_TITLE_H_

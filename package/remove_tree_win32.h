// Removing a folder and everything below it on Windows, following no link or junction. The
// unpacker uses it for its directory (remove_unpacked), and the sweep for the folders of killed
// launchers (stale_folders_win32.cpp), which must not need the unpacker to do it.
//
// Thread-safety: touches only the tree it is given; call from any thread.
#ifndef FLASH_MIGRATION_PACKAGE_REMOVE_TREE_WIN32_H_
#define FLASH_MIGRATION_PACKAGE_REMOVE_TREE_WIN32_H_

#include <string>

namespace flash_migration {

// Removes what `path` (in the extended \\?\ form) names and, for a real folder, what it holds. A
// link or junction is removed itself, never what it points to. Goes on past what it cannot remove.
void remove_tree(const std::wstring& path);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_REMOVE_TREE_WIN32_H_

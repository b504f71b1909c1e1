// Removing a folder and everything below it on POSIX systems, following no link, with a bounded
// number of descriptors whatever the depth of the tree: a folder a thousand levels deep must go
// under an open-file limit of a thousand, and an empty folder under any limit at all. The unpacker
// uses it for its directory (remove_unpacked). Hand-written because std::filesystem::remove_all
// holds a descriptor for every level it goes down.
//
// Thread-safety: touches only the tree it is given; call from any thread.
#ifndef FLASH_MIGRATION_PACKAGE_REMOVE_TREE_POSIX_H_
#define FLASH_MIGRATION_PACKAGE_REMOVE_TREE_POSIX_H_

#include <string>

namespace flash_migration {

// The most descriptors remove_tree() holds at once.
inline constexpr int REMOVE_TREE_MAX_DESCRIPTORS = 16;

// Removes `path`, and when it is a folder whatever it holds. A link is removed itself, never what
// it points to. Goes on past what it cannot remove and returns the errno of the first failure, or
// 0 when `path` is gone (also when it was never there).
int remove_tree(const std::string& path);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_REMOVE_TREE_POSIX_H_

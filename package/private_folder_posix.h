// What "private to this user" means for an unpack directory on POSIX: a folder that this user
// owns, with mode 0700 and nothing more. The unpacker asks it of the directory it has just made,
// and a program's start-up side of the directory it was handed; on Windows win32_security.h
// answers the same question. POSIX only.
//
// Thread-safety: a pure function of its argument (and of the process's user).
#ifndef FLASH_MIGRATION_PACKAGE_PRIVATE_FOLDER_POSIX_H_
#define FLASH_MIGRATION_PACKAGE_PRIVATE_FOLDER_POSIX_H_

#include <sys/stat.h>
#include <unistd.h>

namespace flash_migration {

// Whether the folder that lstat() or fstat() described as `st` is private to this user.
inline bool is_private_folder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_PRIVATE_FOLDER_POSIX_H_

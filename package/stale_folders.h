// Unpack folders that outlive their run, and the lock that tells them from live ones. A launcher
// that is killed (or a machine that goes down) leaves its unpack folder behind, a whole program's
// worth of files in the temporary folder. So every unpack folder is locked by its launcher the
// moment it exists, until it is gone, and by the program, which inherits the lock, for as long as
// it runs (the program's own children do not get it); and the next start of any package sweeps
// the folders of earlier starts whose lock nobody holds. Whether a folder is in use is decided by
// that lock alone, never by its age.
//
// A folder is swept only when it is one of ours: directly in the unpack parent, named as the
// unpacker names its folders, a real folder (not a link), private to this user (unpack.h),
// holding a lock file that is a plain file of this user's, and whose lock nobody holds. Anything
// else, a folder without a lock file among them (one of a launcher older than the lock, or one
// whose launcher died between making it and locking it), is left as it is.
//
// POSIX: the lock is flock() on the unpack folder itself, and the lock file only marks a folder
// whose launcher takes it (made once the lock is held, so that a sweep passes over a folder being
// made). The launcher holds the lock shared on a descriptor of the folder, which it also unpacks
// through, and hands that descriptor to the program, named by LOCK_VARIABLE (the program's
// start-up side keeps it, out of reach of its own children: package_start_posix.cpp); the sweep
// takes the lock exclusively, without waiting, before it removes anything. Windows: the lock is
// the lock file itself, which the launcher creates open (sharing only reading) and the program
// inherits; the sweep opens it for itself alone, which fails while any handle to it is open.
//
// One source per platform: stale_folders_posix.cpp, stale_folders_win32.cpp.
//
// Thread-safety: a FolderLock belongs to one thread; the sweep touches only the folders it sweeps.
#ifndef FLASH_MIGRATION_PACKAGE_STALE_FOLDERS_H_
#define FLASH_MIGRATION_PACKAGE_STALE_FOLDERS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace flash_migration {

// How every unpack folder's name begins; the random part that follows is the platform's
// (is_unpack_folder_name()).
inline constexpr std::string_view UNPACK_FOLDER_PREFIX = "flash_migration-";
// The lock file at the top of every unpack folder (on POSIX, its mark). No package may carry a
// file of that name: packaging/make_package.cmake reads it from this line to refuse one.
inline constexpr std::string_view UNPACK_LOCK_NAME = ".flash_migration.lock";
// POSIX: the program's environment names the launcher's lock descriptor in this variable.
inline constexpr const char* LOCK_VARIABLE = "FLASH_MIGRATION_PACKAGE_LOCK_FD";

// The lock of one unpack folder, held until released or destroyed.
class FolderLock {
 public:
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // The descriptor (POSIX: of the folder itself) or handle value (Windows: of the lock file) that
  // the program is to inherit; it is inheritable already. -1 once released.
  std::intptr_t native() const { return native_; }
  // Lets go of the lock now (the folder is about to be removed).
  void release();

  // Takes the lock of `dir`, a folder this run has just made, and makes its lock file. Throws
  // std::system_error with the system's error code (errno, or on Windows GetLastError()) when
  // either cannot be done.
  static std::unique_ptr<FolderLock> lock_new_folder(const std::string& dir);

 private:
  explicit FolderLock(std::intptr_t native) : native_(native) {}
  std::intptr_t native_;
};

// Removes what earlier starts left in `parent` (which checked_unpack_parent() has passed), as said
// above, and returns the folders it removed. Never throws: a folder it cannot look at is kept.
std::vector<std::string> sweep_stale_folders(const std::string& parent) noexcept;

// POSIX, in the launcher: `environment` (the program's, "NAME=value" each) with LOCK_VARIABLE
// naming the descriptor of `lock` (null: no lock, and no such variable).
void name_lock_for_program(const FolderLock* lock, std::vector<std::string>& environment);

// Whether `name` is shaped as the unpacker names its folders: UNPACK_FOLDER_PREFIX and the random
// part of this platform (POSIX: mkdtemp's six letters and digits; Windows: twelve lowercase
// hexadecimal digits).
bool is_unpack_folder_name(std::string_view name);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_STALE_FOLDERS_H_

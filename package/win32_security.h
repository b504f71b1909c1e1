// The Windows side of "private to this user": who a folder belongs to and who else may touch it,
// read from its security descriptor, and the descriptor that makes a new file or folder the
// user's alone. The unpacker and the program's start-up side both ask. Windows only; the POSIX
// sources ask the same of owners and mode bits.
//
// "The system" below is the local system account, the Administrators group and TrustedInstaller:
// they can take any file anyway, as the administrator can on POSIX.
//
// Thread-safety: plain functions; a PrivateSecurity belongs to one thread.
#ifndef FLASH_MIGRATION_PACKAGE_WIN32_SECURITY_H_
#define FLASH_MIGRATION_PACKAGE_WIN32_SECURITY_H_

#include <windows.h>

#include <string>

#include "win32_handles.h"

namespace flash_migration {

// Security attributes, not inheritable, that give the user full control of a new file or folder
// (and, through inheritance, of what a new folder will hold), owned by the user, and nobody else
// any access.
class PrivateSecurity {
 public:
  // Throws PackageError when Windows cannot make the descriptor.
  PrivateSecurity();
  ~PrivateSecurity();
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  SECURITY_ATTRIBUTES attributes_{};
};

// Opens `path` (UTF-16, may be \\?\-prefixed) itself: a link or junction there is opened as that,
// never followed. Sharing everything but deletion, so that nobody can rename or remove it while
// the handle is held. Invalid when it cannot be opened (GetLastError says why).
Handle open_without_following(const std::wstring& path, DWORD access);

// What the file system says of `path`, opened as `handle` by open_without_following().
struct FolderFacts {
  bool folder = false;
  bool reparse_point = false;  // a link, a junction or another redirection
};
// Throws PackageError when the handle cannot be asked.
FolderFacts folder_facts(HANDLE handle, const std::wstring& path);

struct AccessFacts {
  bool owned_by_user_or_system = false;
  // Someone but the user and the system is granted any access at all.
  bool others_have_access = false;
  // Someone but the user and the system may rename or remove the object or what it holds, or
  // change who may: DELETE, FILE_DELETE_CHILD, WRITE_DAC or WRITE_OWNER.
  bool others_may_rename = false;
};
// Reads the owner and the access list of an object opened with READ_CONTROL. Throws PackageError
// when they cannot be read.
AccessFacts access_facts(HANDLE handle);

// Whether the folder `path`, opened as `handle` by open_without_following() with READ_CONTROL and
// FILE_READ_ATTRIBUTES, is private to this user: a folder, not a link or junction, owned by the
// user or the system, and nobody else granted any access. The unpacker asks it of the directory it
// has just made, and a program's start-up side of the directory it was handed. Throws PackageError
// when Windows cannot say.
bool is_private_folder(HANDLE handle, const std::wstring& path);

// The final path of an open file or folder, as Windows resolves it, in UTF-8 and without the
// \\?\ prefix ("C:\Users\..."). Throws PackageError when Windows cannot say.
std::string final_path(HANDLE handle);

// `path` (UTF-8, absolute) in the extended form that takes long names and no rewriting of dots
// and spaces: "\\?\C:\...", or "\\?\UNC\server\share\..." for a network path. Throws PackageError
// when it is not UTF-8.
std::wstring extended_path(const std::string& path);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_WIN32_SECURITY_H_

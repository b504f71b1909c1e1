/*
 * Deletes depth first: each folder is emptied by recursion before it is removed itself. Failed
 * calls are passed over, so a caller that needs the outcome must look at the path afterwards.
 */
#include <windows.h>  // first: the other Windows headers build on it

#include "remove_tree_win32.h"

namespace flash_migration {

void remove_tree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // Windows refuses to delete a read-only file.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") remove_tree(path + L"\\" + name);
      } while (FindNextFileW(search, &found));
      // Closed before the removal below, since an open search keeps the folder in use.
      FindClose(search);
    }
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace flash_migration

#include <windows.h>  // first: the other Windows headers build on it

#include <optional>
#include <system_error>

#include "package_format.h"
#include "remove_tree_win32.h"
#include "stale_folders.h"
#include "win32_handles.h"
#include "win32_security.h"
#include "win32_text.h"

namespace flash_migration {
namespace {

const std::wstring& lock_name() {
  static const std::wstring name = utf8_to_wide(std::string(UNPACK_LOCK_NAME)).value();
  return name;
}

// Sweeps the folder `name` of the unpack parent `root` (in the extended form) when it is a stale
// unpack folder.
bool sweep_one(const std::wstring& root, const std::string& name) {
  const std::optional<std::wstring> wide_name = utf8_to_wide(name);
  if (!wide_name) return false;
  const std::wstring path = root + L"\\" + *wide_name;
  Handle folder = open_without_following(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!folder.valid() || !is_private_folder(folder.get(), path)) return false;
  // For this process alone: that fails while the launcher or its program holds the file open.
  Handle lock(CreateFileW((path + L"\\" + lock_name()).c_str(), GENERIC_READ | DELETE, 0, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!lock.valid() || !GetFileInformationByHandle(lock.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  // The lock goes last, when this handle closes; everything else first.
  FILE_DISPOSITION_INFO gone{TRUE};
  if (!SetFileInformationByHandle(lock.get(), FileDispositionInfo, &gone, sizeof gone)) {
    return false;
  }
  folder.reset();  // held without sharing deletion, it would keep the folder
  remove_tree(path);
  lock.reset();
  RemoveDirectoryW(path.c_str());
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_unpack_folder_name(std::string_view name) {
  if (!name.starts_with(UNPACK_FOLDER_PREFIX) || name.size() != UNPACK_FOLDER_PREFIX.size() + 12)
    return false;
  for (const char c : name.substr(UNPACK_FOLDER_PREFIX.size())) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
  if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = -1;
}

std::unique_ptr<FolderLock> FolderLock::lock_new_folder(const std::string& dir) {
  PrivateSecurity security;
  SECURITY_ATTRIBUTES attributes = *security.get();
  attributes.bInheritHandle = TRUE;  // the program inherits it
  // Made open, and shared only for reading: from its first moment nobody else has it alone, so
  // no sweep can take the folder between its making and its locking.
  const HANDLE lock = CreateFileW((extended_path(dir) + L"\\" + lock_name()).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (lock == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
  }
  return std::unique_ptr<FolderLock>(new FolderLock(reinterpret_cast<std::intptr_t>(lock)));
}

std::vector<std::string> sweep_stale_folders(const std::string& parent) noexcept {
  std::vector<std::string> swept;
  try {
    const std::wstring root = extended_path(parent);
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const std::wstring pattern =
        root + L"\\" + std::wstring(UNPACK_FOLDER_PREFIX.begin(), UNPACK_FOLDER_PREFIX.end()) +
        L"*";
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return swept;
    do {
      const std::optional<std::string> name = wide_to_utf8(found.cFileName);
      if (name && is_unpack_folder_name(*name) &&
          (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        names.push_back(*name);
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::string& name : names) {
      try {
        if (sweep_one(root, name)) swept.push_back(parent + "\\" + name);
      } catch (const PackageError&) {
        // Windows cannot say who may touch it: kept.
      }
    }
  } catch (...) {
    // A name Windows cannot take, or no memory: what is left waits for the next start.
  }
  return swept;
}

}  // namespace flash_migration

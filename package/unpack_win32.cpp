// The Windows unpacker. Every path it touches is built from the unpack directory's own, in the
// extended \\?\ form, so that Windows takes each name as it stands (no rewriting of dots, spaces
// or device names) and long names work; every name of the archive is checked first for what
// Windows would read otherwise (windows_file_name.h).
#include <windows.h>  // first: the other Windows headers build on it

#include <bcrypt.h>

#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "remove_tree_win32.h"
#include "tar_reader.h"
#include "unpack.h"
#include "win32_handles.h"
#include "win32_security.h"
#include "win32_text.h"
#include "windows_file_name.h"

namespace flash_migration {
namespace {

std::string last_error_text() { return win32_error_text(GetLastError()); }

// The package file's archive, read at explicit offsets so that nothing beyond the archive's byte
// range is ever handed to the reader.
class FileSource : public ByteSource {
 public:
  FileSource(HANDLE file, std::uint64_t offset) : file_(file), offset_(offset) {}
  void read_at(std::uint64_t offset, char* out, std::size_t size) override {
    while (size > 0) {
      const std::uint64_t at = offset_ + offset;
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
      DWORD n = 0;
      // Zero bytes: the file shrank since its size was taken.
      if (!ReadFile(file_, out, piece, &n, &where) || n == 0) {
        throw PackageError("cannot read the package file: " + last_error_text());
      }
      out += n;
      offset += n;
      size -= n;
    }
  }

 private:
  HANDLE file_;
  std::uint64_t offset_;
};

bool is_program_name(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ending = name.substr(name.size() - 4);
  for (char& c : ending) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return ending == ".exe";
}

// Writes the archive's entries below the unpack directory, recording each file and folder it
// makes.
class Extractor : public EntryWriter {
 public:
  Extractor(std::wstring root, UnpackedPackage& unpacked, const std::function<bool()>& cancelled)
      : root_(std::move(root)), unpacked_(unpacked), cancelled_(cancelled) {}

  void file(TarReader& reader, const TarEntry& entry) override {
    const std::vector<std::string>& parts = entry.components;
    if (parts.empty()) refuse_entry(entry.name, "a file cannot stand for the unpack directory");
    check_names(entry);
    make_folders(entry.name, parts, parts.size() - 1);
    // CREATE_NEW: a second entry of the same name (Windows compares names without regard to
    // case), or anything else in its place, is refused instead of being written through.
    const Handle out(CreateFileW(path_of(parts, parts.size()).c_str(), GENERIC_WRITE, 0,
                                 security_.get(), CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out.valid()) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
        refuse_entry(entry.name, "it appears twice");
      refuse_entry(entry.name, "cannot create it: " + win32_error_text(code),
                   RefusalCause::kThisSystem);
    }
    const std::string relative = join(parts, parts.size());
    unpacked_.entries.push_back(relative);
    reader.read_data([&](const char* bytes, std::size_t size) {
      check_cancelled();
      while (size > 0) {
        const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD n = 0;
        if (!WriteFile(out.get(), bytes, piece, &n, nullptr)) {
          refuse_entry(entry.name, "cannot write it: " + last_error_text(),
                       RefusalCause::kThisSystem);
        }
        bytes += n;
        size -= n;
      }
    });
    // The execute bit means nothing here: a program is a file whose name ends in .exe.
    program_.offer(parts, relative, is_program_name(parts.back()), unpacked_);
  }

  void folder(const TarEntry& entry) override {
    if (entry.components.empty()) return;  // the unpack directory itself
    check_names(entry);
    make_folders(entry.name, entry.components, entry.components.size());
  }

  void check_cancelled() const {
    if (cancelled_ && cancelled_()) throw UnpackCancelled();
  }

 private:
  static void check_names(const TarEntry& entry) {
    for (const std::string& part : entry.components) {
      const std::string fault = windows_name_fault(part);
      if (!fault.empty()) refuse_entry(entry.name, fault);
    }
  }

  // Makes the first `count` components as folders where they are missing, and refuses a path
  // that runs through anything but a folder of ours: a file, a link or a junction.
  void make_folders(const std::string& name, const std::vector<std::string>& parts,
                    std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::wstring path = path_of(parts, i + 1);
      if (CreateDirectoryW(path.c_str(), security_.get())) {
        unpacked_.entries.push_back(join(parts, i + 1));
      } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        refuse_entry(name, "cannot create its folder: " + last_error_text(),
                     RefusalCause::kThisSystem);
      }
      const Handle folder = open_without_following(path, FILE_READ_ATTRIBUTES);
      const std::optional<FolderFacts> facts =
          folder.valid() ? std::optional(folder_facts(folder.get(), path)) : std::nullopt;
      if (!facts || !facts->folder || facts->reparse_point)
        refuse_entry(name, "its path runs through something that is not a folder");
    }
  }

  std::wstring path_of(const std::vector<std::string>& parts, std::size_t count) const {
    std::wstring path = root_;
    for (std::size_t i = 0; i < count; ++i) {
      const std::optional<std::wstring> part = utf8_to_wide(parts[i]);
      if (!part) refuse_entry(join(parts, count), "its name is not UTF-8");
      path += L'\\';
      path += *part;
    }
    return path;
  }

  static std::string join(const std::vector<std::string>& parts, std::size_t count) {
    return join_components(parts, count, '\\');
  }

  std::wstring root_;
  UnpackedPackage& unpacked_;
  const std::function<bool()>& cancelled_;
  PrivateSecurity security_;
  ProgramChoice program_;
};

std::string random_suffix() {
  unsigned char bytes[6];
  if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    throw PackageError("cannot make a name for the unpack directory", RefusalCause::kThisSystem);
  }
  char text[2 * sizeof bytes + 1];
  for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

// A fresh directory of a unique name under `parent`, the user's alone from the moment it exists,
// and its lock (stale_folders.h), taken at once: the package's `dir` and `lock`. A name that is
// taken already is never reused: another one is drawn.
UnpackedPackage make_unpack_dir(const std::string& parent) {
  PrivateSecurity security;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string dir = parent;
    if (!dir.empty() && dir.back() != '\\') dir += '\\';
    dir += std::string(UNPACK_FOLDER_PREFIX) + random_suffix();
    if (CreateDirectoryW(extended_path(dir).c_str(), security.get())) {
      UnpackedPackage made;
      try {
        made.lock = FolderLock::lock_new_folder(dir);
      } catch (const std::system_error& e) {
        RemoveDirectoryW(extended_path(dir).c_str());
        throw PackageError("cannot lock the unpack directory " + dir + ": " +
                               win32_error_text(static_cast<DWORD>(e.code().value())),
                           RefusalCause::kThisSystem);
      }
      made.dir = std::move(dir);
      return made;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      throw PackageError(
          "cannot make the unpack directory under " + parent + ": " + last_error_text(),
          RefusalCause::kThisSystem);
    }
  }
  throw PackageError(
      "cannot make the unpack directory under " + parent + ": every name tried was taken",
      RefusalCause::kThisSystem);
}

void unpack_into(UnpackedPackage& unpacked, const PackageContents& contents,
                 const std::function<bool()>& cancelled) {
  const std::wstring root = extended_path(unpacked.dir);
  // Held while the archive is written: without FILE_SHARE_DELETE nobody can rename the directory
  // meanwhile.
  const Handle held = open_without_following(root, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!held.valid()) {
    throw PackageError(
        "cannot open the unpack directory " + unpacked.dir + ": " + last_error_text(),
        RefusalCause::kThisSystem);
  }
  // Made so a moment ago; a directory that is not ours alone must not receive the tool.
  if (!is_private_folder(held.get(), root)) {
    throw PackageError("the unpack directory " + unpacked.dir + " is not private to this user",
                       RefusalCause::kThisSystem);
  }

  Extractor extract(root, unpacked, cancelled);
  write_entries(contents, extract, cancelled);
}

// "\\?\C:\" or "\\?\UNC\server\share": nothing above it can be opened.
bool is_volume_root(const std::wstring& path) {
  if (path.back() == L'\\') return true;
  if (!path.starts_with(L"\\\\?\\UNC\\")) return false;
  const std::wstring_view share = std::wstring_view(path).substr(8);
  return share.find(L'\\') == share.rfind(L'\\');
}

}  // namespace

std::string default_unpack_parent() {
  // TMP, then TEMP, then the user's profile folder, as Windows itself chooses.
  std::wstring path(MAX_PATH + 1, L'\0');
  const DWORD n = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
  if (n == 0 || n > path.size()) return "C:\\Windows\\Temp";
  path.resize(n);
  // GetTempPathW ends the folder with a separator; a root keeps it ("C:\").
  if (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return wide_to_utf8(path).value_or("C:\\Windows\\Temp");
}

std::string checked_unpack_parent(const std::string& parent) {
  const auto refuse = [&](const std::string& why) {
    throw PackageError(
        "cannot unpack into " + parent + ": " + why +
            "; set TMP to a folder of your own, for example TMP=%LOCALAPPDATA%\\Temp",
        RefusalCause::kThisSystem);
  };
  std::wstring path;
  try {
    path = extended_path(parent);
  } catch (const PackageError& e) {
    refuse(e.what());
  }
  Handle folder = open_without_following(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!folder.valid()) refuse(last_error_text());
  const FolderFacts facts = folder_facts(folder.get(), path);
  if (facts.reparse_point) {
    refuse("it is a link or a junction, which could be pointed elsewhere during the run");
  }
  if (!facts.folder) refuse("it is not a folder");
  const std::string canonical = final_path(folder.get());

  // The parent and every folder above it: whoever may rename one of them could put a folder of
  // their own in its place, with an esptool of their own in it. Others may make new folders
  // beside ours (as on a shared C:\); only renaming and removing what is there is refused.
  std::wstring at = extended_path(canonical);
  for (std::string shown = canonical;;) {
    if (!folder.valid()) refuse(last_error_text());
    const AccessFacts access = access_facts(folder.get());
    if (!access.owned_by_user_or_system) refuse(shown + " belongs to another user");
    if (access.others_may_rename) refuse("others may rename or remove what " + shown + " holds");
    if (is_volume_root(at)) break;
    at = at.substr(0, at.rfind(L'\\'));
    shown = shown.substr(0, shown.rfind('\\'));
    if (at.size() == 6 && at[5] == L':') {  // "\\?\C:" is the root "\\?\C:\"
      at += L'\\';
      shown += '\\';
    }
    folder = open_without_following(at, READ_CONTROL | FILE_READ_ATTRIBUTES);
  }
  // Nothing like a noexec mount can be seen from here: a policy that forbids starting programs
  // from the folder shows only when the program is started.
  return canonical;
}

std::optional<PackageContents> read_package(const std::string& package_path) {
  std::wstring path;
  try {
    path = extended_path(package_path);
  } catch (const PackageError& e) {
    throw PackageError("cannot read the package file " + package_path + ": " + e.what());
  }
  const Handle package(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!package.valid()) {
    throw PackageError("cannot read the package file " + package_path + ": " + last_error_text());
  }
  if (GetFileType(package.get()) != FILE_TYPE_DISK) return std::nullopt;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(package.get(), &size)) {
    throw PackageError("cannot read the package file " + package_path + ": " + last_error_text());
  }
  FileSource whole(package.get(), 0);
  return read_contents(whole, static_cast<std::uint64_t>(size.QuadPart));
}

UnpackedPackage unpack_contents(const PackageContents& contents, const std::string& parent,
                                const std::function<bool()>& cancelled) {
  return unpack_or_remove(make_unpack_dir(parent), [&](UnpackedPackage& unpacked) {
    unpack_into(unpacked, contents, cancelled);
  });
}

void remove_unpacked(const UnpackedPackage& unpacked) {
  // First: an open lock file could not be removed, nor then its folder.
  if (unpacked.lock) unpacked.lock->release();
  try {
    remove_tree(extended_path(unpacked.dir));
  } catch (const PackageError&) {
    // A directory whose name is not UTF-8 was never made by unpack_package.
  }
}

}  // namespace flash_migration

/*
 * Answers, through Windows security descriptors and file handles, who owns a folder and who may
 * change it, and supplies the descriptor that new private folders are made with. Callers turn a
 * path into the extended form with extended_path, open it with open_without_following, then pass
 * that handle to folder_facts, access_facts, is_private_folder or final_path. The access checks
 * compare SIDs from the folder's descriptor against the list that Trusted builds. Failing system
 * calls end in a PackageError, except in open_without_following, whose caller must test the
 * handle.
 */
#include "win32_security.h"

#include <aclapi.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <vector>

#include "package_format.h"
#include "win32_text.h"

namespace flash_migration {
namespace {

// Reads the thread's last error, so it must run straight after the call that failed, before
// another API call can overwrite the code.
[[noreturn]] void fail(const std::string& what) {
  throw PackageError(what + ": " + win32_error_text(GetLastError()), RefusalCause::kThisSystem);
}

// The user this process runs as, from its token.
std::vector<BYTE> user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) fail("cannot read who runs this");
  const Handle token(raw);
  DWORD size = 0;
  // This call is expected to fail: with no buffer it only reports the size needed, and a size left
  // at zero counts as an error below.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, info.data(), size, &size))
    fail("cannot read who runs this");
  const PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  // The SID lies inside info, which is freed on return, so its bytes are copied out.
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

std::wstring sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) fail("cannot name the user");
  std::wstring out = text;
  LocalFree(text);
  return out;
}

std::vector<BYTE> well_known_sid(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) fail("cannot name the system");
  sid.resize(size);
  return sid;
}

std::vector<BYTE> sid_from_text(const wchar_t* text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(text, &sid)) fail("cannot name the system");
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  std::vector<BYTE> out(bytes, bytes + GetLengthSid(sid));
  LocalFree(sid);
  return out;
}

// The user and the system, whose access leaves an object private.
class Trusted {
 public:
  Trusted()
      : sids_{user_sid(), well_known_sid(WinLocalSystemSid),
              well_known_sid(WinBuiltinAdministratorsSid),
              sid_from_text(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464")} {}
  bool contains(PSID sid) const {
    for (const std::vector<BYTE>& trusted : sids_) {
      // EqualSid takes a non-const PSID but only reads it, hence the cast.
      if (EqualSid(sid, const_cast<BYTE*>(trusted.data()))) return true;
    }
    return false;
  }

 private:
  std::vector<std::vector<BYTE>> sids_;
};

}  // namespace

PrivateSecurity::PrivateSecurity() {
  std::vector<BYTE> sid = user_sid();
  const std::wstring user = sid_text(sid.data());
  // Owned by the user; protected (P), so nothing is inherited from the folder it is made in; full
  // access for the user alone, passed on to everything made inside (OICI).
  const std::wstring sddl = L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")";
  attributes_.nLength = sizeof(attributes_);
  attributes_.bInheritHandle = FALSE;
  // The call allocates the descriptor, and the destructor frees it with LocalFree. If it fails,
  // the constructor throws and the destructor never runs.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &attributes_.lpSecurityDescriptor, nullptr))
    fail("cannot describe a private folder");
}

PrivateSecurity::~PrivateSecurity() { LocalFree(attributes_.lpSecurityDescriptor); }

// Backup semantics are what let CreateFileW open a directory at all; the reparse flag asks for a
// link itself, not its target.
Handle open_without_following(const std::wstring& path, DWORD access) {
  return Handle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

FolderFacts folder_facts(HANDLE handle, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) fail("cannot look at a folder");
  FolderFacts facts;
  facts.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Asked of the name as well: Wine opens what a link points to even when told not to follow it,
  // and shows the link only there.
  const DWORD by_name = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so it is replaced by 0; otherwise a failed lookup
  // by name would pass for a link.
  facts.reparse_point =
      ((info.dwFileAttributes | (by_name == INVALID_FILE_ATTRIBUTES ? 0 : by_name)) &
       FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return facts;
}

// The handle needs READ_CONTROL, without which the owner and access list cannot be read.
AccessFacts access_facts(HANDLE handle) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                   nullptr, &dacl, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) {
    // GetSecurityInfo returns its error code, so it is stored where fail looks for it.
    SetLastError(rc);
    fail("cannot read who may use a folder");
  }
  const Trusted trusted;
  AccessFacts facts;
  facts.owned_by_user_or_system = owner != nullptr && trusted.contains(owner);
  if (dacl == nullptr) {
    // No access list at all: everyone may do anything.
    facts.others_have_access = facts.others_may_rename = true;
  } else {
    // Rights to rename or delete, or to gain those rights by rewriting the access list or taking
    // ownership. A grant that only lets others add subfolders (mask 0x4) shares no bit with it: it
    // sets others_have_access but not others_may_rename.
    constexpr ACCESS_MASK kRename =
        DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) continue;
      const auto* header = static_cast<const ACE_HEADER*>(ace);
      // Only grants count, and only those that apply to this object rather than to what it will
      // hold; a denial cannot make a folder less private.
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
        continue;
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      // SidStart is the first word of a SID stored inside the entry, so its address serves as the
      // SID pointer.
      if (trusted.contains(reinterpret_cast<PSID>(&allowed->SidStart))) continue;
      if (allowed->Mask != 0) facts.others_have_access = true;
      if ((allowed->Mask & kRename) != 0) facts.others_may_rename = true;
    }
  }
  // owner and dacl point into this block, so it is freed only after their last use.
  LocalFree(descriptor);
  return facts;
}

bool is_private_folder(HANDLE handle, const std::wstring& path) {
  const FolderFacts facts = folder_facts(handle, path);
  const AccessFacts access = access_facts(handle);
  return facts.folder && !facts.reparse_point && access.owned_by_user_or_system &&
         !access.others_have_access;
}

std::string final_path(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) fail("cannot tell where a folder lies");
    // On success n excludes the terminator; when the buffer is too small n includes it. A
    // 300-character path first gives 301, the buffer grows to 301, and the next call returns 300.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n);
  }
  // Tested before the shorter prefix, which network paths also match: \\?\UNC\server\share becomes
  // \\server\share, while \\?\C:\Temp becomes C:\Temp.
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    path = L"\\\\" + path.substr(8);
  } else if (path.starts_with(L"\\\\?\\")) {
    path = path.substr(4);
  }
  const std::optional<std::string> utf8 = wide_to_utf8(path);
  if (!utf8)
    throw PackageError("a folder's name cannot be written as UTF-8", RefusalCause::kThisSystem);
  return *utf8;
}

std::wstring extended_path(const std::string& path) {
  std::optional<std::wstring> wide = utf8_to_wide(path);
  if (!wide) throw PackageError("the path " + path + " is not UTF-8");
  // Windows does not convert forward slashes once the extended prefix is there, so it is done
  // here.
  for (wchar_t& c : *wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide->starts_with(L"\\\\?\\")) return *wide;
  // The backslash after the colon matters: C:\x is absolute, but C:x depends on the drive's
  // current folder.
  const bool absolute = (wide->size() >= 3 && (*wide)[1] == L':' && (*wide)[2] == L'\\') ||
                        wide->starts_with(L"\\\\");
  if (!absolute) {
    // Made absolute the way Windows would, before the prefix turns that off.
    const DWORD n = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    // The sizing call counts the terminator and the filling call does not: for C:\work\a they
    // return 10 and 9.
    if (n == 0 || GetFullPathNameW(wide->c_str(), n, full.data(), nullptr) + 1 != n)
      fail("cannot make " + path + " absolute");
    full.resize(n - 1);
    *wide = std::move(full);
  }
  if (wide->starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + wide->substr(2);
  return L"\\\\?\\" + *wide;
}

}  // namespace flash_migration

// Owners for the Windows handles that starting a child takes: a kernel handle, closed when its
// owner goes, and what a child is started with, its standard handles and the list of the handles
// it may inherit; and the handles a child is given as its standard ones. Windows only. Not
// std::unique_ptr, empty only when null: many Windows calls fail with INVALID_HANDLE_VALUE.
//
// Thread-safety: an owner belongs to one thread at a time.
#ifndef FLASH_MIGRATION_OS_WIN32_HANDLES_H_
#define FLASH_MIGRATION_OS_WIN32_HANDLES_H_

#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace flash_migration {

// Closes what it holds; null and INVALID_HANDLE_VALUE both mean nothing is held.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(h_, other.h_);
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  // Closes the handle now.
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

// What a child is started with (CreateProcessW, EXTENDED_STARTUPINFO_PRESENT): these standard
// handles, and as the only handles it inherits, those and `also`, so that nothing else we hold
// open reaches it, even where it happens to be inheritable (PROC_THREAD_ATTRIBUTE_HANDLE_LIST).
// Each handle is named once in the list; null and INVALID_HANDLE_VALUE are left out of it. info()
// is null when Windows could not make the list (GetLastError says why).
class ChildStartup {
 public:
  ChildStartup(HANDLE input, HANDLE output, HANDLE error, const std::vector<HANDLE>& also = {}) {
    for (const HANDLE h : {input, output, error}) add(h);
    for (const HANDLE h : also) add(h);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    // The list refers to handles_, which lives as long as the list.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD error_code = GetLastError();
      DeleteProcThreadAttributeList(list);
      SetLastError(error_code);
      return;
    }
    startup_.StartupInfo.cb = sizeof(startup_);
    startup_.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup_.StartupInfo.hStdInput = input;
    startup_.StartupInfo.hStdOutput = output;
    startup_.StartupInfo.hStdError = error;
    startup_.lpAttributeList = list;
  }
  ~ChildStartup() {
    if (startup_.lpAttributeList) DeleteProcThreadAttributeList(startup_.lpAttributeList);
  }
  ChildStartup(const ChildStartup&) = delete;
  ChildStartup& operator=(const ChildStartup&) = delete;

  STARTUPINFOW* info() { return startup_.lpAttributeList ? &startup_.StartupInfo : nullptr; }

 private:
  void add(HANDLE h) {
    if (h && h != INVALID_HANDLE_VALUE &&
        std::find(handles_.begin(), handles_.end(), h) == handles_.end())
      handles_.push_back(h);
  }

  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  STARTUPINFOEXW startup_{};
};

// The null device, opened inheritable, so a child can be given it as a standard handle.
inline HANDLE open_null_device(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An inheritable copy of one of our own standard handles (STD_INPUT_HANDLE and so on); null when
// we have none, as a program without a console may not, and INVALID_HANDLE_VALUE when no copy can
// be made.
inline HANDLE inheritable_copy(DWORD which) {
  const HANDLE own = GetStdHandle(which);
  if (!own || own == INVALID_HANDLE_VALUE) return nullptr;
  const HANDLE self = GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(self, own, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return INVALID_HANDLE_VALUE;
  return copy;
}

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_WIN32_HANDLES_H_

// Owners for the Windows handles that starting a child takes: a kernel handle, closed when its
// owner goes, and the attribute list that names the handles a child may inherit; and the standard
// handles a child is given. Windows only.
//
// Thread-safety: an owner belongs to one thread at a time.
#ifndef FLASH_MIGRATION_CORE_WIN32_HANDLES_H_
#define FLASH_MIGRATION_CORE_WIN32_HANDLES_H_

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

// The attribute list that lets a child inherit exactly `handles`
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), so that nothing else we hold open reaches it, even where it
// happens to be inheritable. Each handle is named once; null and INVALID_HANDLE_VALUE are left out.
// get() is null when Windows could not make the list (GetLastError says why).
class InheritOnly {
 public:
  explicit InheritOnly(const std::vector<HANDLE>& handles) {
    for (const HANDLE h : handles) {
      if (h && h != INVALID_HANDLE_VALUE &&
          std::find(handles_.begin(), handles_.end(), h) == handles_.end())
        handles_.push_back(h);
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    // The list refers to handles_, which lives as long as the list.
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD error = GetLastError();
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
      SetLastError(error);
    }
  }
  ~InheritOnly() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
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

#endif  // FLASH_MIGRATION_CORE_WIN32_HANDLES_H_

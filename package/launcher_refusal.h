// How a launcher says why its package cannot start, on every platform: one line on standard
// error, "flash_migration: <why>", and the same line to the caller's `also_tell` (the desktop
// package's box). Shared by launcher_posix.cpp and launcher_win32.cpp.
//
// Thread-safety: call from the launcher's only thread.
#ifndef FLASH_MIGRATION_PACKAGE_LAUNCHER_REFUSAL_H_
#define FLASH_MIGRATION_PACKAGE_LAUNCHER_REFUSAL_H_

#include <functional>
#include <string>

namespace flash_migration {

class Refusal {
 public:
  explicit Refusal(const std::function<void(const std::string&)>& also_tell)
      : also_tell_(also_tell) {}
  // Tells `why`, made one line, and returns the launcher's exit status for it, 1.
  int operator()(const std::string& why) const;

 private:
  const std::function<void(const std::string&)>& also_tell_;
};

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_LAUNCHER_REFUSAL_H_

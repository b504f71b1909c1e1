// A variable of this process's environment, set or unset for as long as an object lives, as the
// children started meanwhile see it. The platform's pieces have one source each
// (scoped_variable_<platform>.cpp).
//
// Thread-safety: none; the environment is the whole process's, so a test changes it from one
// thread, while no other thread reads it.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_SCOPED_VARIABLE_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_SCOPED_VARIABLE_H_

#include <optional>
#include <string>

namespace flash_migration::testing {

class ScopedVariable {
 public:
  // Sets `name` to `value` (UTF-8), or unsets it with none; the old value comes back at the end.
  ScopedVariable(const std::string& name, const std::optional<std::string>& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
#ifdef _WIN32
  using Text = std::wstring;  // as Windows keeps the environment, so any old value comes back
#else
  using Text = std::string;
#endif
  Text name_;
  std::optional<Text> saved_;
};

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_SCOPED_VARIABLE_H_

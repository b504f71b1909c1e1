/*
 * Changes a variable through the Win32 calls in wide text and restores or removes it on
 * destruction.
 */
#include <windows.h>

#include "scoped_variable.h"
#include "win32_text.h"

namespace flash_migration::testing {

ScopedVariable::ScopedVariable(const std::string& name, const std::optional<std::string>& value)
    : name_(utf8_to_wide(name).value()), saved_(environment_variable(name_.c_str())) {
  // A null value removes the variable; saved_ was read before this.
  SetEnvironmentVariableW(name_.c_str(), value ? utf8_to_wide(*value).value().c_str() : nullptr);
}

ScopedVariable::~ScopedVariable() {
  SetEnvironmentVariableW(name_.c_str(), saved_ ? saved_->c_str() : nullptr);
}

}  // namespace flash_migration::testing

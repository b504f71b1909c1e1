/*
 * Keeps the variable's old value in the object and puts it back, or unsets the name, on
 * destruction.
 */
#include <cstdlib>

#include "scoped_variable.h"

namespace flash_migration::testing {

ScopedVariable::ScopedVariable(const std::string& name, const std::optional<std::string>& value)
    : name_(name) {
  // Copied before the change, since setenv may invalidate what getenv returned.
  if (const char* old = std::getenv(name.c_str())) saved_ = old;
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

ScopedVariable::~ScopedVariable() {
  if (saved_)
    setenv(name_.c_str(), saved_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace flash_migration::testing

/*
 * Takes the wording from the standard library's system error category.
 */
#include "posix_error.h"

#include <system_error>

namespace flash_migration {

std::string posix_error_text(int err) { return std::system_category().message(err); }

}  // namespace flash_migration

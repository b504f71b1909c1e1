// Path helpers behind the core's file lookups.
#ifndef FLASH_MIGRATION_CORE_LOCATIONS_H_
#define FLASH_MIGRATION_CORE_LOCATIONS_H_

#include <string>

namespace flash_migration {

// `name` below `dir` with the platform's separator; an absolute `name` as it stands; an empty
// `name` gives `dir` followed by a separator.
std::string join_path(const std::string& dir, const std::string& name);

// Makes the process a plain build again, for tests that stood in for a packaged one.
void clear_package_dirs();

// True once set_installed_dir() has made this an installed build, which is_frozen() too.
bool is_installed();

// Whether the file system reports an entry of any kind there, following links. A broken link or a
// failing query counts as none.
bool path_exists(const std::string& path);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_LOCATIONS_H_

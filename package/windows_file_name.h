// What Windows cannot hold as one component of a file name, or holds as something else than it
// reads: an archive entry's name that is harmless on Linux may name a device, a data stream of
// another file or a folder on the way on Windows, or lose its last characters. The Windows
// unpacker refuses such a name. Plain string code, so it builds and is tested on every platform.
//
// Thread-safety: a pure function.
#ifndef FLASH_MIGRATION_PACKAGE_WINDOWS_FILE_NAME_H_
#define FLASH_MIGRATION_PACKAGE_WINDOWS_FILE_NAME_H_

#include <string>
#include <string_view>

namespace flash_migration {

// Why `component` (one name between separators, UTF-8) cannot be a Windows file or folder name
// as it stands, for a refusal message; empty when it can.
std::string windows_name_fault(std::string_view component);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_WINDOWS_FILE_NAME_H_

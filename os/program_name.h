// How this system's programs sign the lines they write about themselves on standard error: a
// refusal, a failure, a stop. The console program, the desktop program and the package launcher
// all begin such a line with this prefix, so that a technician (or a script) can tell our words
// from esptool's in one terminal.
#ifndef FLASH_MIGRATION_OS_PROGRAM_NAME_H_
#define FLASH_MIGRATION_OS_PROGRAM_NAME_H_

namespace flash_migration {

inline constexpr char MESSAGE_PREFIX[] = "flash_migration: ";

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_PROGRAM_NAME_H_

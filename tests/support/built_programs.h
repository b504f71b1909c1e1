// Where the build put the programs and libraries that the end-to-end tests run, as the build
// system told us; never a path of the machine the tests were written on.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_BUILT_PROGRAMS_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_BUILT_PROGRAMS_H_

#include <string>

namespace flash_migration::testing {

// The console program `flash_migration`; empty when this build has none.
std::string console_program();
// The stand-in esptool executable.
std::string esptool_standin();
// The stand-in serial-port shared library, for LD_PRELOAD; empty on Windows, which has none.
std::string serialport_standin();

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_BUILT_PROGRAMS_H_

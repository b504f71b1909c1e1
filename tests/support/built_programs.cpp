/*
 * Hands out the paths that the build compiles in as macros, one for each function.
 */
#include "built_programs.h"

namespace flash_migration::testing {

std::string console_program() { return FLASH_MIGRATION_CONSOLE_PROGRAM; }
std::string esptool_standin() { return FLASH_MIGRATION_ESPTOOL_STANDIN; }
std::string serialport_standin() { return FLASH_MIGRATION_SERIALPORT_STANDIN; }

}  // namespace flash_migration::testing
